// bit_writer.h -- the BitWriter: bits to stored bytes, with cipher, CRC and output limit
#ifndef KQ_ENGINE_BIT_WRITER_H
#define KQ_ENGINE_BIT_WRITER_H

#include <cstdint>

#include "core/library_state.h"
#include "engine/crc.h"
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

// A working copy of the BitWriter and of the counters it moves (output
// count and limit, CRC, memory sink).  The block encoder keeps one in locals
// while it replays a block's items: Load() before, Store() after.  It writes
// the same bytes, with the same limit test before each, as WriteBits.
struct BitSink {
    std::uint32_t bits;  // the low count bits are pending, oldest first
    std::int32_t count;  // 0..7 between calls
    std::uint32_t packedCount;
    std::uint32_t plainCount;
    std::uint32_t crc;
    const std::uint32_t *crcEntries;
    std::uint8_t *memoryOutput;  // memory mode only
    bool memory;
    bool cipher;
    bool unpackable;

    void Load() {
        count = 8 - bitWriter.freeBits;
        bits = (bitWriter.pendingByte & 0xFF) >> bitWriter.freeBits;
        packedCount = engineState.packedCount;
        plainCount = engineState.plainCount;
        crc = engineState.crc;
        crcEntries = crcTable.entries;
        memoryOutput = engineState.memoryOutput;
        memory = libraryState.bufferMode != 0;
        cipher = libraryState.cipherOn != 0;
        unpackable = engineState.unpackable != 0;
    }

    void Store() const {
        bitWriter.freeBits = 8 - count;
        bitWriter.pendingByte = bits << (8 - count);
        engineState.packedCount = packedCount;
        engineState.crc = crc;
        engineState.memoryOutput = memoryOutput;
        if (unpackable) engineState.unpackable = 1;
    }

    void Emit(std::uint32_t byte) {
        if (packedCount >= plainCount) {
            unpackable = true;
            return;
        }
        if (memory && !cipher) {
            byte &= 0xFF;
            *memoryOutput++ = static_cast<std::uint8_t>(byte);
            crc = (crc >> 8) ^ crcEntries[(crc ^ byte) & 0xFF];
            ++packedCount;
            return;
        }
        // The cipher and the stream sink work on the process-wide state.
        engineState.packedCount = packedCount;
        engineState.crc = crc;
        engineState.memoryOutput = memoryOutput;
        EmitStoredByte(byte);
        packedCount = engineState.packedCount;
        crc = engineState.crc;
        memoryOutput = engineState.memoryOutput;
    }

    // n 0..16, like WriteBits.
    void Write(std::int32_t n, std::uint32_t value) {
        bits = bits << n | (value & ((1u << n) - 1u));
        count += n;
        while (count >= 8) {
            count -= 8;
            Emit(bits >> count);
        }
    }
};

}  // namespace kq

#endif
