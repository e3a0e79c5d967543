// bit_reader.h -- the BitReader: stored bytes to bits, with CRC, decipher and read budget
#ifndef KQ_ENGINE_BIT_READER_H
#define KQ_ENGINE_BIT_READER_H

#include <cstdint>

namespace kq {

struct BitReader {
    std::uint32_t bitBuffer = 0;    // next unread bit is bit 31
    std::uint32_t pendingByte = 0;  // last byte fetched, deciphered
    std::int32_t pendingBits = 0;   // low bits of pendingByte not yet in bitBuffer
};

extern BitReader bitReader;

void StartBitReader();
// Drops the top n bits of bitBuffer and shifts in n new ones (n <= 32);
// past the packedCount budget the stream continues with zero bits.
void FillBits(std::int32_t n);
// The next n (0..16) bits.
std::uint32_t ReadBits(std::int32_t n);

}  // namespace kq

#endif
