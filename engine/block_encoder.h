// block_encoder.h -- buffers literals and matches and writes them as Huffman-coded blocks
#ifndef KQ_ENGINE_BLOCK_ENCODER_H
#define KQ_ENGINE_BLOCK_ENCODER_H

#include <bit>
#include <cstdint>

#include "engine/code_tables.h"
#include "engine/engine_state.h"

namespace kq {

constexpr std::uint32_t kItemBufferSize = 16384;
// Room for one whole group: a flag byte and eight 3-byte matches.  The
// buffer shrinks by a tenth while the heap refuses it, but not below this.
constexpr std::uint32_t kMinItemBufferSize = 25;

// The items of the current block and their frequencies.  Items come in
// groups of up to eight behind a flag byte (bit set: a 3-byte match of
// length - 3 and the offset high byte first; bit clear: a literal byte).
struct BlockEncoder {
    std::uint8_t *itemBuffer = nullptr;
    std::uint32_t bufSize = 0;  // 0: no buffer
    std::uint32_t itemPos = 0;
    std::uint32_t flagPos = 0;
    std::uint32_t flagMask = 0;  // 0x80..0x01; 0 when the next item starts a group
    std::uint16_t symbolFreq[kTreeNodes];
    std::uint16_t offsetFreq[2 * kOffsetClasses - 1];
    std::uint16_t lengthCodeFreq[2 * kLengthCodeSymbols - 1];
    std::uint16_t symbolCodes[kMainSymbols];
    std::uint16_t auxCodes[kLengthCodeSymbols];  // length codes, then offset classes
};

extern BlockEncoder blockEncoder;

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
    BlockEncoder &e = blockEncoder;
    e.flagMask >>= 1;
    if (e.flagMask == 0) {
        e.flagMask = 0x80;
        // Tested only when a group starts: 24 bytes are left for the rest.
        if (e.itemPos >= e.bufSize - 24) {
            FlushBlock();
            if (engineState.unpackable) return;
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
