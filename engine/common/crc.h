// crc.h -- the CRC-32 table and steps (reflected polynomial 0xEDB88320)
#ifndef KQ_ENGINE_COMMON_CRC_H
#define KQ_ENGINE_COMMON_CRC_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace kq {

// Row k holds the CRC of byte b followed by k zero bytes; row 0 is the
// per-byte table.  Built by the compiler and read-only: no step ever waits
// for a table, and every thread may share it.
constexpr int kCrcSlices = 16;
extern const std::array<std::array<std::uint32_t, 256>, kCrcSlices> kCrcTables;

// One byte of CRC-32 without inversion.
inline std::uint32_t CrcStep(std::uint32_t crc, std::uint32_t byte) {
    return (crc >> 8) ^ kCrcTables[0][(crc ^ byte) & 0xFF];
}

// crc continued over length bytes.  Takes the processor's carry-less
// multiply where there is one, else CrcBlockSliced.
std::uint32_t CrcBlock(std::uint32_t crc, const void *data, std::size_t length);

// The portable loop, 16 bytes a step through tables compiled into the
// library; needs no heap table.  Open to the tests so they cover it on any
// processor.
std::uint32_t CrcBlockSliced(std::uint32_t crc, const void *data, std::size_t length);

}  // namespace kq

#endif
