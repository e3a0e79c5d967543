// block_encoder.h -- buffers literals and matches and writes them as Huffman-coded blocks
#ifndef KQ_ENGINE_BLOCK_ENCODER_H
#define KQ_ENGINE_BLOCK_ENCODER_H

#include <cstdint>

namespace kq {

// Prepares a run.  Returns 0, or KQ_ERR_NO_MEMORY when not even a small
// item buffer can be had.
std::int16_t StartBlockEncoder();
// symbol 0..255 literal, 256..509 a match of length symbol - 253; offset is
// distance - 1 (0..4095), ignored for literals.
void AddItem(std::uint32_t symbol, std::uint32_t offset);
// Flushes the last block and bits unless the run is unpackable; releases
// the item buffer.
void FinishBlockEncoder();

}  // namespace kq

#endif
