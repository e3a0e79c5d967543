// block_encoder.h -- buffers literals and matches and writes them as Huffman-coded blocks
#ifndef KQ_ENGINE_ENCODE_BLOCK_ENCODER_H
#define KQ_ENGINE_ENCODE_BLOCK_ENCODER_H

#include <bit>
#include <cstdint>

#include "engine/common/code_tables.h"
#include "engine/common/engine_context.h"

namespace kq {

// Prepares a run.  Returns 0, or KQ_ERR_NO_MEMORY when not even a small
// item buffer can be had.
std::int16_t StartBlockEncoder();
// Writes the buffered items as one block.  Stops at the first refused byte.
void FlushBlock();
// Flushes the last block and bits unless the run is unpackable; releases
// the item buffer.
void FinishBlockEncoder();

// The offset class: the number of significant bits of offset (0..12).
inline std::uint32_t OffsetClass(std::uint32_t offset) {
    return static_cast<std::uint32_t>(std::bit_width(offset));
}

// symbol 0..255 literal, 256..509 a match of length symbol - 253; offset is
// distance - 1 (0..4095), ignored for literals.  May flush a block first;
// once the run is unpackable the item is dropped.
inline void AddItem(std::uint32_t symbol, std::uint32_t offset) {
    BlockEncoder &e = Engine().blockEncoder;
    e.flagMask >>= 1;
    if (e.flagMask == 0) {
        e.flagMask = 0x80;
        // Tested only when a group starts: 24 bytes are left for the rest.
        if (e.itemPos >= e.bufSize - 24) {
            FlushBlock();
            if (Engine().engineState.unpackable) return;
            e.itemPos = 0;
        }
        e.flagPos = e.itemPos;
        e.itemBuffer[e.itemPos++] = 0;
    }
    e.itemBuffer[e.itemPos++] = static_cast<std::uint8_t>(symbol);
    ++e.symbolFreq[symbol];
    if (symbol >= 256) {
        e.itemBuffer[e.flagPos] |= static_cast<std::uint8_t>(e.flagMask);
        e.itemBuffer[e.itemPos++] = static_cast<std::uint8_t>(offset >> 8);
        e.itemBuffer[e.itemPos++] = static_cast<std::uint8_t>(offset);
        ++e.offsetFreq[OffsetClass(offset)];
    }
}

}  // namespace kq

#endif
