// bit_writer.h -- the BitWriter: bits to stored bytes, with cipher, CRC and output limit
#ifndef KQ_ENGINE_ENCODE_BIT_WRITER_H
#define KQ_ENGINE_ENCODE_BIT_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/library_state.h"
#include "engine/common/crc.h"
#include "engine/common/engine_context.h"

namespace kq {

void StartBitWriter();

// Enciphers (when the cipher is on), writes and checksums one stored byte.
void EmitStoredByte(std::uint32_t byte);

// Emits a completed byte unless the output limit has been reached; then
// the run is unpackable and nothing more is written.
inline void EmitOrRefuse(std::uint32_t byte) {
    if (Engine().engineState.storedCount < Engine().engineState.plainCount) {
        EmitStoredByte(byte);
    } else {
        Engine().engineState.unpackable = 1;
    }
}

// Appends the low n (0..16) bits of value, most significant first.  No byte
// is written once storedCount has reached plainCount: unpackable is set.
inline void WriteBits(std::int32_t n, std::uint32_t value) {
    // Bits above n would land on bits already written.
    value &= (1u << n) - 1u;
    BitWriter &w = Engine().bitWriter;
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
// the same bytes, with the same limit test before each, as WriteBits, but
// gathers the bits in a 64-bit accumulator and sends them out four bytes at
// a time: one test per word instead of a loop per code, and in memory mode,
// while four more bytes are allowed, one store without a test per byte.  In
// memory mode without the cipher the bytes are checksummed in one pass when
// the sink is stored, instead of a table step per byte.  (On a 32-bit target
// the accumulator is a register pair; the shifts stay a few instructions
// each.)
struct BitSink {
    std::uint64_t bits;  // the low count bits are pending, oldest first
    std::int32_t count;  // 0..31 between calls
    std::uint32_t storedCount;
    std::uint32_t plainCount;
    std::uint32_t crc;
    std::uint8_t *memoryOutput;  // memory mode only
    std::uint8_t *unchecked;     // direct: the bytes from here on are not yet in crc
    bool direct;                 // memory mode without the cipher
    bool unpackable;

    void Load() {
        count = 8 - Engine().bitWriter.freeBits;
        bits = (Engine().bitWriter.pendingByte & 0xFF) >> Engine().bitWriter.freeBits;
        storedCount = Engine().engineState.storedCount;
        plainCount = Engine().engineState.plainCount;
        crc = Engine().engineState.crc;
        memoryOutput = Engine().engineState.memoryOutput;
        unchecked = memoryOutput;
        direct = Engine().memoryMode != 0 && Engine().cipherOn == 0;
        unpackable = Engine().engineState.unpackable != 0;
    }

    // Sends the whole bytes still pending, then hands the rest (under 8
    // bits) back to the BitWriter.
    void Store() {
        while (count >= 8) {
            count -= 8;
            Emit(static_cast<std::uint32_t>(bits >> count));
        }
        Engine().bitWriter.freeBits = 8 - count;
        Engine().bitWriter.pendingByte = static_cast<std::uint32_t>(bits << (8 - count)) & 0xFF;
        // Direct output is checksummed here, once, 16 bytes a step.
        if (direct) {
            crc =
                CrcBlockSliced(crc, unchecked, static_cast<std::size_t>(memoryOutput - unchecked));
        }
        Engine().engineState.storedCount = storedCount;
        Engine().engineState.crc = crc;
        Engine().engineState.memoryOutput = memoryOutput;
        if (unpackable) Engine().engineState.unpackable = 1;
    }

    void Emit(std::uint32_t byte) {
        if (storedCount >= plainCount) {
            unpackable = true;
            return;
        }
        if (direct) {
            *memoryOutput++ = static_cast<std::uint8_t>(byte);
            ++storedCount;
            return;
        }
        // The cipher and the stream sink work on the process-wide state.
        Engine().engineState.storedCount = storedCount;
        Engine().engineState.crc = crc;
        Engine().engineState.memoryOutput = memoryOutput;
        EmitStoredByte(byte);
        storedCount = Engine().engineState.storedCount;
        crc = Engine().engineState.crc;
        memoryOutput = Engine().engineState.memoryOutput;
    }

    // The fast path of every word: in direct output, while four more bytes
    // are allowed, the word is one store without a test per byte.  False
    // when it does not apply; nothing is written then.
    [[gnu::always_inline]] bool StoreWordDirect(std::uint32_t word) {
        if (!direct || plainCount - storedCount < 4) return false;
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
            static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
        std::memcpy(memoryOutput, bytes, 4);
        memoryOutput += 4;
        storedCount += 4;
        return true;
    }

    // The oldest 32 pending bits, as four bytes, the slow way: through the
    // cipher or the stream, or with the limit tested before each byte.
    [[gnu::noinline]] void EmitWord() {
        count -= 32;
        std::uint32_t word = static_cast<std::uint32_t>(bits >> count);
        if (StoreWordDirect(word)) return;
        for (std::int32_t shift = 24; shift >= 0; shift -= 8)
            Emit(word >> shift);
    }
};

}  // namespace kq

#endif
