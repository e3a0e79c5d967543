// member_header.cpp -- writing and reading MemberHeaders, and little-endian packing
#include "member/member_header.h"

#include <cstring>

#include "core/library_state.h"
#include "core/stream_table.h"
#include "kq.h"

namespace kq {

namespace {

// Size of the stack buffer in WriteHeaderWithName, which refuses a longer name before filling it.
// An empty name uses 8 + 33 = 41 bytes of it.
constexpr std::int32_t kMaxHeaderBytes = kHeaderFixedBytes + KQ_MAX_STORED_NAME + kHeaderTailBytes;

// Offsets inside the tail that follows the name.
constexpr std::int32_t kTailFileTime = 0;
constexpr std::int32_t kTailFileMode = 4;
constexpr std::int32_t kTailOwnerId = 6;
constexpr std::int32_t kTailGroupId = 8;
constexpr std::int32_t kTailCompressedSize = 10;
constexpr std::int32_t kTailUncompressedSize = 14;
constexpr std::int32_t kTailStoredCrc = 18;
constexpr std::int32_t kTailMethod = 22;
constexpr std::int32_t kTailHostSystem = 23;
constexpr std::int32_t kTailFlags = 24;
constexpr std::int32_t kTailReservedByte = 25;
constexpr std::int32_t kTailHeaderBytes = 26;
// Offsets 26 to 30 leave five bytes for headerBytes. The copies in FillFromTail and PutTail take
// their length from that array, so its size and this offset have to change together.
constexpr std::int32_t kTailExtraLength = 31;
static_assert(kTailExtraLength + 2 == kHeaderTailBytes, "tail layout");

bool MagicMatches(const std::uint8_t *bytes) {
    return std::memcmp(bytes, kHeaderMagic, sizeof kHeaderMagic) == 0;
}

// A member that declares a newer reader than this library is refused; any
// older major version, and this one up to its own minor version, is read.
bool NeedsNewerLibrary(std::uint32_t versionNeeded) {
    // The high four bits hold the major version and the low four the minor: 0x23 is major 2, minor
    // 3.
    std::int32_t major = static_cast<std::int32_t>(versionNeeded >> 4);
    std::int32_t minor = static_cast<std::int32_t>(versionNeeded & 0x0F);
    return major > kVersionMajor || (major == kVersionMajor && minor > kVersionMinor);
}

// Goes by length and not by terminator, so separators behind a NUL inside the name are converted
// too.
void ReplaceChar(char *text, std::size_t length, char from, char to) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == from) text[i] = to;
    }
}

// Reads all kHeaderTailBytes of tail, so the caller passes a full-sized buffer even when fewer
// bytes came from the stream. The ids are widened without a sign: a stored 0xFFFF becomes 65535,
// not -1.
void FillFromTail(MemberBlock *block, const std::uint8_t *tail) {
    block->fileTime = GetLE(4, tail + kTailFileTime);
    block->fileMode = static_cast<std::uint16_t>(GetLE(2, tail + kTailFileMode));
    block->ownerId = static_cast<std::int32_t>(GetLE(2, tail + kTailOwnerId));
    block->groupId = static_cast<std::int32_t>(GetLE(2, tail + kTailGroupId));
    block->compressedSize = GetLE(4, tail + kTailCompressedSize);
    block->uncompressedSize = GetLE(4, tail + kTailUncompressedSize);
    block->storedCrc = GetLE(4, tail + kTailStoredCrc);
    block->method = tail[kTailMethod];
    block->hostSystem = tail[kTailHostSystem];
    block->flags = tail[kTailFlags];
    block->reservedByte = tail[kTailReservedByte];
    std::memcpy(block->headerBytes, tail + kTailHeaderBytes, sizeof block->headerBytes);
    block->extraLength = static_cast<std::int32_t>(GetLE(2, tail + kTailExtraLength));
}

// The inverse of FillFromTail, except for the extra length. Only the low 16 bits of the ids are
// kept, so an ownerId of 70000 is stored as 4464.
void PutTail(const MemberBlock *block, std::uint8_t *tail) {
    PutLE(4, block->fileTime, tail + kTailFileTime);
    PutLE(2, block->fileMode, tail + kTailFileMode);
    PutLE(2, static_cast<std::uint32_t>(block->ownerId), tail + kTailOwnerId);
    PutLE(2, static_cast<std::uint32_t>(block->groupId), tail + kTailGroupId);
    PutLE(4, block->compressedSize, tail + kTailCompressedSize);
    PutLE(4, block->uncompressedSize, tail + kTailUncompressedSize);
    PutLE(4, block->storedCrc, tail + kTailStoredCrc);
    PutLE(1, static_cast<std::uint32_t>(block->method), tail + kTailMethod);
    PutLE(1, static_cast<std::uint32_t>(block->hostSystem), tail + kTailHostSystem);
    PutLE(1, static_cast<std::uint32_t>(block->flags), tail + kTailFlags);
    PutLE(1, static_cast<std::uint32_t>(block->reservedByte), tail + kTailReservedByte);
    std::memcpy(tail + kTailHeaderBytes, block->headerBytes, sizeof block->headerBytes);
    // Zero whatever the block says, because no extra bytes are written; any other count would make
    // kqReadHeader skip into the member's stored bytes.
    PutLE(2, 0, tail + kTailExtraLength);
}

// Skips count extra bytes; false when the stream ended first.
bool SkipExtraBytes(std::int32_t handle, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (StreamGetByte(handle) < 0) return false;
    }
    return true;
}

}  // namespace

void PutLE(std::int32_t count, std::uint32_t value, std::uint8_t *bytes) {
    // The limit of 4 keeps the shift below the 32 bits of value. With count 2, 0x1234 becomes
    // 0x34, 0x12.
    for (std::int32_t i = 0; i < count && i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t GetLE(std::int32_t count, const std::uint8_t *bytes) {
    std::uint32_t value = 0;
    // Starts at the most significant byte, so each step shifts the earlier ones up: 0x34, 0x12
    // gives 0x12, then 0x1234. A count of 0 gives 0.
    for (std::int32_t i = (count < 4 ? count : 4) - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

std::size_t NameLengthInField(const MemberBlock *block) {
    // Bounded: a block whose name is not terminated is never read past it.
    const void *end = std::memchr(block->name, '\0', sizeof block->name);
    return end != nullptr ? static_cast<std::size_t>(static_cast<const char *>(end) - block->name)
                          : sizeof block->name;
}

std::int16_t WriteHeaderWithName(MemberBlock *block, std::size_t nameLength) {
    if (FindStreamEntry(block->outputHandle) == nullptr) return KQ_ERR_BAD_HANDLE;
    // A longer name would make a header that no reader accepts, so it is
    // refused before anything is written.
    if (nameLength > static_cast<std::size_t>(KQ_MAX_STORED_NAME)) return KQ_ERR_BAD_NAME;

    if (block->versionMadeBy == 0) block->versionMadeBy = kVersionByte;
    if (block->versionNeeded == 0) block->versionNeeded = kVersionByte;
    block->nameLength = static_cast<std::int32_t>(nameLength);
    block->extraLength = 0;

    std::uint8_t header[kMaxHeaderBytes];
    std::memcpy(header, kHeaderMagic, sizeof kHeaderMagic);
    header[4] = static_cast<std::uint8_t>(kVersionByte);  // always this library's own version
    header[5] = static_cast<std::uint8_t>(block->versionNeeded);
    PutLE(2, static_cast<std::uint32_t>(nameLength), header + 6);
    char *storedName = reinterpret_cast<char *>(header + kHeaderFixedBytes);
    std::memcpy(storedName, block->name, nameLength);
    ReplaceChar(storedName, nameLength, '\\', '/');
    // The block keeps the library's own separator.
    ReplaceChar(block->name, nameLength, '/', '\\');
    PutTail(block, header + kHeaderFixedBytes + nameLength);

    std::int32_t total =
        static_cast<std::int32_t>(kHeaderFixedBytes + nameLength) + kHeaderTailBytes;
    // Short writes show up in the callers' space test, not here.
    StreamWrite(block->outputHandle, header, static_cast<std::size_t>(total));
    return KQ_OK;
}

}  // namespace kq

using namespace kq;

extern "C" {

// An empty name is valid here and writes a header of name length 0, which kqReadHeader reports as
// the end of the archive.
KQ_EXPORT int16_t KQ_API kqWriteHeader(MemberBlock *block) {
    if (block == nullptr) return KQ_ERR_BAD_HANDLE;
    return WriteHeaderWithName(block, NameLengthInField(block));
}

KQ_EXPORT int16_t KQ_API kqReadHeader(MemberBlock *block) {
    if (block == nullptr || FindStreamEntry(block->inputHandle) == nullptr) {
        return KQ_ERR_BAD_HANDLE;
    }
    std::int32_t handle = block->inputHandle;

    std::uint8_t fixed[kHeaderFixedBytes] = {};
    constexpr auto fixedBytes = static_cast<std::size_t>(kHeaderFixedBytes);
    if (StreamRead(handle, fixed, fixedBytes) < fixedBytes || !MagicMatches(fixed)) {
        return StreamTell(handle) == 0 ? KQ_ERR_NOT_ARCHIVE : KQ_ERR_BAD_HEADER;
    }

    block->versionMadeBy = fixed[4];
    block->versionNeeded = fixed[5];
    if (NeedsNewerLibrary(fixed[5])) return KQ_ERR_VERSION;

    std::int32_t nameLength = static_cast<std::int32_t>(GetLE(2, fixed + 6));
    if (nameLength > KQ_MAX_STORED_NAME) {
        block->nameLength = 0;
        block->name[0] = '\0';
        return KQ_ERR_BAD_HEADER;
    }
    block->nameLength = nameLength;

    std::memset(block->name, 0, sizeof block->name);
    const auto nameBytes = static_cast<std::size_t>(nameLength);
    bool complete = StreamRead(handle, block->name, nameBytes) == nameBytes;
    ReplaceChar(block->name, static_cast<std::size_t>(nameLength), '/', '\\');

    std::uint8_t tail[kHeaderTailBytes] = {};
    constexpr auto tailBytes = static_cast<std::size_t>(kHeaderTailBytes);
    complete = complete && StreamRead(handle, tail, tailBytes) == tailBytes;
    FillFromTail(block, tail);
    complete = complete && SkipExtraBytes(handle, block->extraLength);

    if (nameLength == 0) return KQ_ERR_END_OF_ARCHIVE;
    // Any truncation of the header is damage: a partial tail would hand back
    // sizes and a CRC that were never stored.
    return complete ? KQ_OK : KQ_ERR_BAD_HEADER;
}

}  // extern "C"
