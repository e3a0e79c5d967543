// bit_reader.h -- the BitReader: stored bytes to bits, with CRC, decipher and read budget
//
// The look-ahead is a 64-bit buffer, topped up to at least 56 bits, so a
// whole literal or match (at most 43 bits) decodes without a refill in
// between, and so do a literal of the decoder's table and the item after it.  Where eight raw bytes
// are at hand and no cipher is on, a refill is one unaligned load.  Raw bytes come straight from
// the memory source in buffer mode, or from a staging block read with one stream read per block,
// never past the member's storedCount budget.
//
// The counters the callers see are kept as if the reader fetched one byte at
// a time and held exactly 32 bits ahead: whenever the state is stored (the
// end of a chunk, of a header read, of a ReadBits), storedCount, the memory
// source and the CRC stand at the first ceil((bits taken + 32) / 8) stored
// bytes.  The CRC is therefore taken lazily, a block at a time, over the raw
// bytes between two stores.  Only the cipher's keys run a few bytes ahead:
// each byte is deciphered once, in order, as it enters the look-ahead.
//
// A 32-bit build decodes through a cursor of one 32-bit word, topped up to
// at least 24 bits: what the stored look-ahead holds beyond its word waits in
// a carry, which refills drain before any new byte, and goes back on Store.
#ifndef KQ_ENGINE_DECODE_BIT_READER_H
#define KQ_ENGINE_DECODE_BIT_READER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/library_state.h"
#include "engine/common/crc.h"
#include "engine/common/engine_context.h"
#include "engine/common/stream_cipher.h"
#include "kq.h"

namespace kq {

void StartBitReader();
// True once the bits taken from the stream (not the look-ahead, which may
// run past the stored bytes of a sound stream) reach beyond the storedCount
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

// The word of the decoder's look-ahead: the machine's own, so that a 32-bit
// build shifts and ORs one register instead of a pair.
using BitWord = std::conditional_t<sizeof(void *) >= 8, std::uint64_t, std::uint32_t>;

template <typename Word>
inline Word LoadBigEndian(const std::uint8_t *p) {
    if constexpr (sizeof(Word) == 8) {
        return LoadBigEndian64(p);
    } else {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return v;
#elif defined(__GNUC__) || defined(__clang__)
        return __builtin_bswap32(v);
#else
        v = ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
        return (v << 16) | (v >> 16);
#endif
    }
}

// A working copy of the BitReader's hot fields in a look-ahead of Word.  The
// decoder keeps one in locals for a whole chunk so the loop runs in
// registers: Load() before, Store() after (Store also brings the callers'
// counters up to date).
//
// The stored state is always the 64-bit one.  A 32-bit cursor holds at most
// 32 of its bits: Load leaves the rest in the reader's carry, which the next
// refills drain before any new byte, and Store puts back what is left of it.
template <typename Word>
struct BitCursorOf {
    static constexpr std::int32_t kWordBits = 8 * static_cast<std::int32_t>(sizeof(Word));
    // Bits ahead after any refill: a word less the byte that may not fit.
    static constexpr std::int32_t kRefillBits = kWordBits - 8;

    Word bits;
    std::int32_t count;
    const std::uint8_t *next;
    // The reader's fastLimit, held here: the loop's byte stores could alias
    // the reader, so a limit read through the engine context would be
    // loaded again, twice over, for every refill.
    const std::uint8_t *limit;

    void Load();
    void Store();

    // At least kRefillBits ahead afterwards.
    void Refill() {
        if (next < limit) [[likely]] {
            // count is at most kWordBits - 1 here; the bytes beyond the whole
            // ones taken are the true next bits.
            bits |= LoadBigEndian<Word>(next) >> count;
            next += static_cast<std::uint32_t>(kWordBits - 1 - count) >> 3;
            count |= kRefillBits;
            return;
        }
        // By value: a cursor whose address never escapes stays in registers.
        *this = Refilled(*this);
    }
    static BitCursorOf Refilled(BitCursorOf cursor);

    // n 0..kRefillBits, with the look-ahead refilled before.
    void Consume(std::int32_t n) {
        bits <<= n;
        count -= n;
    }
    // The top 32 bits of the look-ahead (below count lie zeros or the true
    // next bits).
    std::uint32_t Top32() const {
        if constexpr (kWordBits == 64) {
            return static_cast<std::uint32_t>(bits >> 32);
        } else {
            return bits;
        }
    }
    // The next n (0..min(32, kRefillBits)) bits, taken.
    std::uint32_t Read(std::int32_t n) {
        Refill();
        std::uint32_t x = static_cast<std::uint32_t>((bits >> 1) >> (kWordBits - 1 - n));
        Consume(n);
        return x;
    }
};

// The cursor of the stored state, for reads outside the decoder's loop.
using WideCursor = BitCursorOf<std::uint64_t>;
// The decoder's cursor.
using BitCursor = BitCursorOf<BitWord>;

template <>
inline void WideCursor::Load() {
    BitReader &r = Engine().bitReader;
    if constexpr (sizeof(BitWord) < 8) {
        // A carry left by a narrow cursor is only a view of the stored state.
        if (r.carryCount > 0) {
            r.carryCount = 0;
            r.fastLimit = r.heldFastLimit;
        }
    }
    bits = r.bits;
    count = r.count;
    next = r.next;
    limit = r.fastLimit;
}
template <>
void WideCursor::Store();
template <>
WideCursor WideCursor::Refilled(WideCursor cursor);

template <>
inline void BitCursorOf<std::uint32_t>::Load() {
    WideCursor wide;
    wide.Load();
    BitReader &r = Engine().bitReader;
    bits = static_cast<std::uint32_t>(wide.bits >> 32);
    count = std::min<std::int32_t>(wide.count, 31);
    next = wide.next;
    if (wide.count > count) {
        // No word load may run while the carry holds bits before next.
        r.carry = wide.bits << count;
        r.carryCount = wide.count - count;
        r.heldFastLimit = r.fastLimit;
        r.fastLimit = r.origin;
    }
    limit = r.fastLimit;
}
template <>
void BitCursorOf<std::uint32_t>::Store();
template <>
BitCursorOf<std::uint32_t> BitCursorOf<std::uint32_t>::Refilled(BitCursorOf<std::uint32_t> cursor);

}  // namespace kq

#endif
