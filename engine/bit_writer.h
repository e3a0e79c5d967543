// bit_writer.h -- the BitWriter: bits to stored bytes, with cipher, CRC and output limit
#ifndef KQ_ENGINE_BIT_WRITER_H
#define KQ_ENGINE_BIT_WRITER_H

#include <cstdint>

#include "engine/engine_state.h"

namespace kq {

struct BitWriter {
    std::int32_t freeBits = 8;      // 1..8 free positions of the pending byte
    std::uint32_t pendingByte = 0;  // only the low 8 bits carry meaning
};

extern BitWriter bitWriter;

void StartBitWriter();

// Enciphers (when the cipher is on), writes and checksums one stored byte.
void EmitStoredByte(std::uint32_t byte);

// Emits a completed byte unless the output limit has been reached; then
// the run is unpackable and nothing more is written.
inline void EmitOrRefuse(std::uint32_t byte) {
    if (engineState.packedCount < engineState.plainCount) {
        EmitStoredByte(byte);
    } else {
        engineState.unpackable = 1;
    }
}

// Appends the low n (0..16) bits of value, most significant first.  No byte
// is written once packedCount has reached plainCount: unpackable is set.
inline void WriteBits(std::int32_t n, std::uint32_t value) {
    // Bits above n would land on bits already written.
    value &= (1u << n) - 1u;
    BitWriter &w = bitWriter;
    if (n < w.freeBits) {
        w.freeBits -= n;
        w.pendingByte |= value << w.freeBits;
        return;
    }
    n -= w.freeBits;
    EmitOrRefuse(w.pendingByte | (value >> n));
    if (n < 8) {
        w.freeBits = 8 - n;
        w.pendingByte = value << w.freeBits;
        return;
    }
    // 8 <= n <= 15: a second whole byte is ready.
    EmitOrRefuse(value >> (n - 8));
    w.freeBits = 16 - n;
    w.pendingByte = value << w.freeBits;
}

}  // namespace kq

#endif
