// reference_decoder.h -- a plain decoder of the block format, one bit and one byte at a time
//
// The decoder that the engine's block decoder replaced, kept with its own
// state so that the two can be run over the same streams and compared
// chunk by chunk.  It reads a memory source through a 32-bit look-ahead
// that fetches one stored byte at a time, checksummed as stored and then
// deciphered with the process-wide cipher keys.
#ifndef KQ_TESTS_ENGINE_REFERENCE_DECODER_H
#define KQ_TESTS_ENGINE_REFERENCE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kq::test {

// What one 4096-byte chunk (the last one shorter) left behind.
struct ReferenceChunk {
    std::vector<std::uint8_t> plain;
    std::uint32_t crc = 0;          // running CRC (not complemented) of the bytes fetched
    std::uint32_t storedCount = 0;  // budget left
    std::size_t fetched = 0;        // stored bytes fetched from the source
    bool pastStored = false;        // bits taken beyond the budget
};

// Decodes plainSize bytes from stored with a read budget of budget bytes
// (at most stored.size()); deciphers when cipher is set.
std::vector<ReferenceChunk> ReferenceDecode(const std::vector<std::uint8_t> &stored,
                                            std::uint32_t budget, std::uint32_t plainSize,
                                            bool cipher);

}  // namespace kq::test

#endif
