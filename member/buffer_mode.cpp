// buffer_mode.cpp -- buffer-to-buffer compression: kqBuf2BufInit/Close/Compress/Expand
#include <cstring>

#include "core/library_state.h"
#include "engine/common/engine_context.h"
#include "engine/decode/decoder.h"
#include "engine/encode/encode_loop.h"
#include "engine/encode/match_finder.h"
#include "kq.h"

using namespace kq;

extern "C" {

KQ_EXPORT int16_t KQ_API kqBuf2BufInit(void) {
    if (!InMode(kModeIdle)) return KQ_ERR_BUSY;
    Engine().engineState.storedCount = 0;
    Engine().engineState.plainCount = 0;
    Engine().engineState.crc = 0xFFFFFFFFu;
    if (AllocDictionary() != KQ_OK) {
        FreeDictionary();
        return KQ_ERR_NO_MEMORY;
    }
    libraryState.mode = kModeBuffer;
    Engine().memoryMode = 1;
    // Buffers are enciphered only through kqBufEncrypt/kqBufDecrypt, never
    // by a cipher flag that an earlier member operation left on.
    Engine().cipherOn = 0;
    return KQ_OK;
}

KQ_EXPORT int16_t KQ_API kqBuf2BufClose(void) {
    // With an archive open the dictionary and the archive's state are not
    // ours to release.
    if (!InMode(kModeBuffer)) return KQ_ERR_FAILED;
    FreeDictionary();
    libraryState.mode = kModeIdle;
    Engine().memoryMode = 0;
    return KQ_OK;
}

KQ_EXPORT int32_t KQ_API kqBuf2BufCompress(const void *source, void *target, int32_t length) {
    if (!InMode(kModeBuffer)) return KQ_ERR_FAILED;
    if (source == nullptr || target == nullptr || length <= 0) return KQ_ERR_INVALID_ARG;
    Engine().engineState.unpackable = 0;
    std::int16_t result =
        EncodeMemory(static_cast<const std::uint8_t *>(source), static_cast<std::uint8_t *>(target),
                     static_cast<std::uint32_t>(length));
    if (result != KQ_OK) return result;
    if (!Engine().engineState.unpackable)
        return static_cast<int32_t>(Engine().engineState.storedCount);
    std::memmove(target, source, static_cast<std::size_t>(length));
    return KQ_ERR_NOT_PACKED;
}

KQ_EXPORT int16_t KQ_API kqBuf2BufExpand(const void *source, void *target, int32_t plainLength,
                                         int32_t compressedLength) {
    // Outside buffer mode the decoder would read the stored bytes from the
    // input stream instead of source.
    if (!InMode(kModeBuffer)) return KQ_ERR_FAILED;
    if (source == nullptr || target == nullptr || plainLength < 0 || compressedLength < 0) {
        return KQ_ERR_INVALID_ARG;
    }
    if (StartDecoding({.storedCount = static_cast<std::uint32_t>(compressedLength),
                       .memory = static_cast<const std::uint8_t *>(source)}) != KQ_OK) {
        return KQ_ERR_NO_MEMORY;
    }
    MemberBlock scratch;
    std::memset(&scratch, 0, sizeof scratch);
    scratch.compressedSize = static_cast<std::uint32_t>(compressedLength);
    scratch.uncompressedSize = static_cast<std::uint32_t>(plainLength);
    DecodeBuffer(&scratch, static_cast<std::uint8_t *>(target),
                 static_cast<std::uint32_t>(plainLength));
    // The buffer form carries no CRC: the sum is left for the caller's
    // interest only.
    Engine().engineState.crc = ~Engine().engineState.crc;
    Notify(&scratch, KQ_NOTE_EXPANDED, 0);
    return KQ_OK;
}

}  // extern "C"
