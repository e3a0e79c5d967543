// password.cpp -- the stored password, member check bytes and the buffer cipher exports
#include "member/password.h"

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/common/stream_cipher.h"

namespace kq {

namespace {

constexpr std::int32_t kEncipheredFlag = KQ_FLAG_ENCIPHERED;

// The four bytes of check, least significant first, enciphered from a
// fresh start; the result is read back in the same order.  Made on keys of
// its own, so the engine's cipher is left as it was.
std::uint32_t EncipherCheckValue(std::int32_t check) {
    CipherState keys = StartedKeys(libraryState.password);
    std::uint32_t value = static_cast<std::uint32_t>(check);
    std::uint32_t result = 0;
    for (std::uint32_t shift = 0; shift < 32; shift += 8)
        result |= EncipherByte(keys, (value >> shift) & 0xFF) << shift;
    return result;
}

}  // namespace

bool HavePassword() {
    return libraryState.password != nullptr && libraryState.password[0] != '\0';
}

bool PasswordFits(const MemberBlock *member) {
    if ((member->flags & kEncipheredFlag) == 0) return true;
    // No member is ever enciphered under the empty password, so it fits none;
    // testing it would let one enciphered member in 65536 pass by chance.
    if (!HavePassword()) return false;
    CipherState keys = StartedKeys(libraryState.password);
    std::uint32_t d0 = DecipherByte(keys, member->headerBytes[1]);
    std::uint32_t d1 = DecipherByte(keys, member->headerBytes[2]);
    return d0 == (member->storedCrc & 0xFF) && d1 == ((member->storedCrc >> 8) & 0xFF);
}

void MakeCheckBytes(MemberBlock *member) {
    CipherState keys = StartedKeys(libraryState.password);
    member->headerBytes[1] =
        static_cast<std::uint8_t>(EncipherByte(keys, member->storedCrc & 0xFF));
    member->headerBytes[2] =
        static_cast<std::uint8_t>(EncipherByte(keys, (member->storedCrc >> 8) & 0xFF));
}

}  // namespace kq

using namespace kq;

extern "C" {

KQ_EXPORT int16_t KQ_API kqSetPassword(const char *password) {
    if (password == nullptr) return KQ_ERR_INVALID_ARG;
    ReleasePassword();
    libraryState.password = HeapCopyString(password);
    return libraryState.password != nullptr ? KQ_OK : KQ_ERR_NO_MEMORY;
}

KQ_EXPORT int32_t KQ_API kqBufEncrypt(void *data, int32_t length, int32_t check) {
    if (!InMode(kModeBuffer) || length < 0) return 0;
    // An empty buffer still gets its check value, which kqBufDecrypt
    // expects back; only bytes that would have to be touched need data.
    if (data == nullptr && length > 0) return 0;
    // Without any password there is nothing to encipher under: the data stays
    // plain rather than becoming something kqBufDecrypt would always refuse.
    if (libraryState.password == nullptr) return 0;
    std::uint32_t result = EncipherCheckValue(check);
    if (length > 0) {
        StartCipher(libraryState.password);
        EncipherBuffer(static_cast<std::uint8_t *>(data), static_cast<std::size_t>(length));
    }
    return static_cast<int32_t>(result);
}

KQ_EXPORT int16_t KQ_API kqBufDecrypt(void *data, int32_t length, int32_t check, int32_t expected) {
    if (data == nullptr || length <= 0) return KQ_ERR_INVALID_ARG;
    if (!InMode(kModeBuffer)) return KQ_ERR_FAILED;
    if (libraryState.password == nullptr) return KQ_ERR_PASSWORD;
    if (EncipherCheckValue(check) != static_cast<std::uint32_t>(expected)) return KQ_ERR_PASSWORD;
    StartCipher(libraryState.password);
    DecipherBuffer(static_cast<std::uint8_t *>(data), static_cast<std::size_t>(length));
    return KQ_OK;
}

}  // extern "C"
