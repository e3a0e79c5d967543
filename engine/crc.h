// crc.h -- the CRC-32 table and steps (reflected polynomial 0xEDB88320)
#ifndef KQ_ENGINE_CRC_H
#define KQ_ENGINE_CRC_H

#include <cstddef>
#include <cstdint>

namespace kq {

// entries points at the 256 heap entries once built; before that (and when
// the heap refused them) at a read-only copy compiled into the library, so a
// CRC step never meets a missing table.
struct CrcTable {
    const std::uint32_t *entries;
    std::uint32_t *heapEntries = nullptr;
    std::int16_t built = 0;
};

extern CrcTable crcTable;

// Builds the table unless it is built; on a refused allocation the built
// flag stays clear and the next call tries again.
void BuildCrcTable();
void FreeCrcTable();

// One byte of CRC-32 without inversion.
inline std::uint32_t CrcStep(std::uint32_t crc, std::uint32_t byte) {
    return (crc >> 8) ^ crcTable.entries[(crc ^ byte) & 0xFF];
}

// crc continued over length bytes; builds the table on demand.  Takes the
// processor's carry-less multiply where there is one, else CrcBlockSliced.
std::uint32_t CrcBlock(std::uint32_t crc, const void *data, std::size_t length);

// The portable loop, 16 bytes a step through tables compiled into the
// library; needs no heap table.  Open to the tests so they cover it on any
// processor.
std::uint32_t CrcBlockSliced(std::uint32_t crc, const void *data, std::size_t length);

}  // namespace kq

#endif
