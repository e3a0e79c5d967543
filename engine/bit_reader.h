// bit_reader.h -- the BitReader: stored bytes to bits, with CRC, decipher and read budget
//
// The look-ahead is a 64-bit buffer, topped up to at least 56 bits, so a
// whole literal or match (at most 43 bits) decodes without a refill in
// between, and so do a literal of the decoder's table and the item after it.  Where eight raw bytes
// are at hand and no cipher is on, a refill is one unaligned load.  Raw bytes come straight from
// the memory source in buffer mode, or from a staging block read with one kqRead per block, never
// past the member's packedCount budget.
//
// The counters the callers see are kept as if the reader fetched one byte at
// a time and held exactly 32 bits ahead: whenever the state is stored (the
// end of a chunk, of a header read, of a ReadBits), packedCount, the memory
// source and the CRC stand at the first ceil((bits taken + 32) / 8) stored
// bytes.  The CRC is therefore taken lazily, a block at a time, over the raw
// bytes between two stores.  Only the cipher's keys run a few bytes ahead:
// each byte is deciphered once, in order, as it enters the look-ahead.
#ifndef KQ_ENGINE_BIT_READER_H
#define KQ_ENGINE_BIT_READER_H

#include <cstdint>
#include <cstring>

#include "core/library_state.h"
#include "engine/crc.h"
#include "engine/engine_state.h"
#include "engine/stream_cipher.h"
#include "kq.h"

namespace kq {

constexpr std::uint32_t kStagingSize = 4096;
// Raw bytes kept over a staging reload: those not yet in the CRC.
constexpr std::uint32_t kStagingKeep = 16;

struct BitReader {
    std::uint64_t bits = 0;  // look-ahead: the next unread bit is bit 63
    // Bits of `bits` that hold stream bits; below them lie zeros or (after
    // a word load) the true bits that follow, which a later refill ORs in
    // again unchanged.
    std::int32_t count = 0;
    const std::uint8_t *next = nullptr;  // next raw byte to enter the look-ahead
    // Word loads while next lies below this: 8 raw bytes are at hand and no
    // cipher is on.  It changes only where a staging block is loaded, so the
    // cursor need not carry it.
    const std::uint8_t *fastLimit = nullptr;
    const std::uint8_t *rawEnd = nullptr;   // end of the raw bytes at hand
    const std::uint8_t *origin = nullptr;   // memory source start, or the staging block
    std::uint64_t originIndex = 0;          // stream index of *origin
    const std::uint8_t *crcFrom = nullptr;  // first raw byte not yet in the CRC
    std::uint32_t budget = 0;               // stored bytes of the run
    std::uint32_t unread = 0;               // stream mode: budget bytes not yet read
    std::uint64_t zeroBytes = 0;            // zero bytes supplied past the budget
    std::uint64_t taken = 0;                // bits taken, as of the last store
    std::int32_t input = -1;
    bool memory = false;
    bool cipher = false;
    std::uint8_t staging[kStagingKeep + kStagingSize];
};

extern BitReader bitReader;

void StartBitReader();
// Drops the next n (0..32) bits; past the packedCount budget the stream
// continues with zero bits.
void FillBits(std::int32_t n);
// The next n (0..16) bits.
std::uint32_t ReadBits(std::int32_t n);
// The next 32 bits of the stream, without taking them.
std::uint32_t PeekBits32();
// True once the bits taken from the stream (not the look-ahead, which may
// run past the stored bytes of a sound stream) reach beyond the packedCount
// budget: the output then rests on zero bits that were never stored.
bool ReadPastStoredBytes();

// The first position from which no word load may start: 7 bytes before end,
// or origin itself when fewer than 8 bytes lie between them.
inline const std::uint8_t *FastLimit(const std::uint8_t *origin, const std::uint8_t *end) {
    return end - origin >= 8 ? end - 7 : origin;
}

inline std::uint64_t LoadBigEndian64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#elif defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(v);
#else
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
    return (v << 32) | (v >> 32);
#endif
}

// A working copy of the BitReader's hot fields.  The decoder keeps one in
// locals for a whole chunk so the loop runs in registers: Load() before,
// Store() after (Store also brings the callers' counters up to date).
struct BitCursor {
    std::uint64_t bits;
    std::int32_t count;
    const std::uint8_t *next;

    void Load() {
        bits = bitReader.bits;
        count = bitReader.count;
        next = bitReader.next;
    }
    void Store();

    // At least 56 bits ahead afterwards.
    void Refill() {
        if (next < bitReader.fastLimit) [[likely]] {
            // count is at most 63 here; the bytes beyond the whole ones
            // taken are the true next bits.
            bits |= LoadBigEndian64(next) >> count;
            next += static_cast<std::uint32_t>(63 - count) >> 3;
            count |= 56;
            return;
        }
        // By value: a cursor whose address never escapes stays in registers.
        *this = Refilled(*this);
    }
    static BitCursor Refilled(BitCursor cursor);

    // n 0..56, with the look-ahead refilled before.
    void Consume(std::int32_t n) {
        bits <<= n;
        count -= n;
    }
    // The next n (0..32) bits, taken.
    std::uint32_t Read(std::int32_t n) {
        Refill();
        std::uint32_t x = static_cast<std::uint32_t>((bits >> 1) >> (63 - n));
        Consume(n);
        return x;
    }
};

}  // namespace kq

#endif
