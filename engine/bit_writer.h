// bit_writer.h -- the BitWriter: bits to stored bytes, with cipher, CRC and output limit
#ifndef KQ_ENGINE_BIT_WRITER_H
#define KQ_ENGINE_BIT_WRITER_H

#include <cstdint>

namespace kq {

struct BitWriter {
    std::int32_t freeBits = 8;        // 1..8 free positions of the pending byte
    std::uint32_t pendingByte = 0;    // only the low 8 bits carry meaning
};

extern BitWriter bitWriter;

void StartBitWriter();
// Appends the low n (0..16) bits of value, most significant first.  No byte
// is written once packedCount has reached plainCount: unpackable is set.
void WriteBits(std::int32_t n, std::uint32_t value);

}  // namespace kq

#endif
