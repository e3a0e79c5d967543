// bit_reader.h -- the BitReader: stored bytes to bits, with CRC, decipher and read budget
#ifndef KQ_ENGINE_BIT_READER_H
#define KQ_ENGINE_BIT_READER_H

#include <cstdint>

#include "core/library_state.h"
#include "engine/crc.h"
#include "engine/engine_state.h"
#include "engine/stream_cipher.h"
#include "kq.h"

namespace kq {

struct BitReader {
    std::uint32_t bitBuffer = 0;    // next unread bit is bit 31
    std::uint32_t pendingByte = 0;  // last byte fetched, deciphered
    std::int32_t pendingBits = 0;   // low bits of pendingByte not yet in bitBuffer
    std::uint32_t pastEnd = 0;      // zero bytes supplied beyond the packedCount budget
};

extern BitReader bitReader;

void StartBitReader();
// Drops the top n bits of bitBuffer and shifts in n new ones (n <= 32);
// past the packedCount budget the stream continues with zero bits.
void FillBits(std::int32_t n);
// The next n (0..16) bits.
std::uint32_t ReadBits(std::int32_t n);
// True once the bits taken from the stream (not the look-ahead, which may
// run past the stored bytes of a sound stream) reach beyond the packedCount
// budget: the output then rests on zero bits that were never stored.
bool ReadPastStoredBytes();

// A working copy of the BitReader and of the counters it moves (read
// budget, CRC, memory source).  The decoder keeps one in locals for a whole
// chunk so the hot loop runs in registers: Load() before, Store() after.
// It behaves bit for bit like FillBits/ReadBits on the process-wide state.
struct BitCursor {
    std::uint32_t bitBuffer;
    std::uint32_t pendingByte;
    std::int32_t pendingBits;
    std::uint32_t pastEnd;
    std::uint32_t packedCount;
    std::uint32_t crc;
    const std::uint8_t *memoryInput;  // memory mode only
    std::uint32_t memoryTaken;        // memory bytes read since Load()
    std::int32_t input;
    bool memory;
    bool cipher;

    void Load() {
        bitBuffer = bitReader.bitBuffer;
        pendingByte = bitReader.pendingByte;
        pendingBits = bitReader.pendingBits;
        pastEnd = bitReader.pastEnd;
        packedCount = engineState.packedCount;
        crc = engineState.crc;
        memoryInput = engineState.memoryInput;
        memoryTaken = 0;
        input = libraryState.engineInput;
        memory = libraryState.bufferMode != 0;
        cipher = libraryState.cipherOn != 0;
    }

    void Store() const {
        bitReader.bitBuffer = bitBuffer;
        bitReader.pendingByte = pendingByte;
        bitReader.pendingBits = pendingBits;
        bitReader.pastEnd = pastEnd;
        engineState.packedCount = packedCount;
        engineState.crc = crc;
        if (memory) {
            engineState.memoryInput = memoryInput;
            engineState.memoryInputLeft -= memoryTaken;
        }
    }

    // The next stored byte, checksummed as stored and then deciphered; past
    // the budget a zero byte that reads nothing.
    std::uint32_t FetchByte() {
        if (packedCount == 0) {
            ++pastEnd;
            return 0;
        }
        --packedCount;
        std::uint32_t b;
        if (memory) {
            b = *memoryInput++;
            ++memoryTaken;
        } else {
            b = static_cast<std::uint32_t>(kqGetByte(input)) & 0xFF;
        }
        crc = CrcStep(crc, b);
        return cipher ? DecipherByte(b) : b;
    }

    // n 0..31 (FillBits splits larger counts).
    void Fill(std::int32_t n) {
        bitBuffer <<= n;
        while (n > pendingBits) {
            n -= pendingBits;
            bitBuffer |= pendingByte << n;
            pendingByte = FetchByte();
            pendingBits = 8;
        }
        pendingBits -= n;
        bitBuffer |= pendingByte >> pendingBits;
    }

    // n 0..16.
    std::uint32_t Read(std::int32_t n) {
        if (n == 0) return 0;
        std::uint32_t x = bitBuffer >> (32 - n);
        Fill(n);
        return x;
    }
};

}  // namespace kq

#endif
