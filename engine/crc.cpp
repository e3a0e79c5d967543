// crc.cpp -- CRC-32 table construction and the exported CRC functions
#include "engine/crc.h"

#include <array>

#include "core/heap.h"
#include "kq.h"

namespace kq {

namespace {

// Computes CRC-32 one byte at a time through a 256-entry table. crcTable starts on a compile-time
// copy; BuildCrcTable, which CrcBlock calls first, switches it to a heap copy. FreeCrcTable
// switches back, so lookups work in either state.
constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// One step per bit, low bit first: 0x80 reaches 1 after seven shifts, and the eighth gives
// kPolynomial itself.
constexpr std::uint32_t CrcOfByte(std::uint32_t c) {
    for (int k = 0; k < 8; ++k)
        c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    return c;
}

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i)
        table[i] = CrcOfByte(i);
    return table;
}

constexpr std::array<std::uint32_t, 256> kFallbackTable = MakeTable();

}  // namespace

CrcTable crcTable = {kFallbackTable.data(), nullptr, 0};

void BuildCrcTable() {
    if (crcTable.built) return;
    auto *entries = HeapNewArray<std::uint32_t>(256);
    if (entries == nullptr) return;  // flag stays clear: the next call retries
    for (std::uint32_t i = 0; i < 256; ++i)
        entries[i] = CrcOfByte(i);
    crcTable.heapEntries = entries;
    crcTable.entries = entries;
    crcTable.built = 1;
}

void FreeCrcTable() {
    HeapRelease(crcTable.heapEntries);
    crcTable.heapEntries = nullptr;
    // CrcStep reads entries unchecked, so it must not keep pointing at the released block.
    crcTable.entries = kFallbackTable.data();
    crcTable.built = 0;
}

std::uint32_t CrcBlock(std::uint32_t crc, const void *data, std::size_t length) {
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    BuildCrcTable();
    // Fetched after the build, which may have just switched entries.
    const std::uint32_t *table = crcTable.entries;
    for (std::size_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ table[(crc ^ bytes[i]) & 0xFF];
    return crc;
}

}  // namespace kq

extern "C" {

// Both build the table on demand, so they work before kqInit and after
// kqCleanup too.
KQ_EXPORT uint32_t KQ_API kq_ComputeCRC32Block(uint32_t crc, const void *data, uint32_t length) {
    // Nothing is inverted here, so a result can be passed back as crc to continue.
    if (data == nullptr || length == 0) return crc;
    return kq::CrcBlock(crc, data, length);
}

KQ_EXPORT uint32_t KQ_API kqBufCRC32(const void *data, int32_t length) {
    // 0 is also what the inversions give for no bytes; a negative length must not reach the
    // unsigned cast.
    if (data == nullptr || length <= 0) return 0;
    return ~kq::CrcBlock(0xFFFFFFFFu, data, static_cast<uint32_t>(length));
}

}  // extern "C"
