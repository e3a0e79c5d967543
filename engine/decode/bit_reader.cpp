// bit_reader.cpp -- the process-wide BitReader: refills, staging reads and the callers' counters
#include "engine/decode/bit_reader.h"

#include <algorithm>

#include "core/stream_table.h"

namespace kq {

namespace {

template <typename Cursor>
std::uint64_t TakenBits(const Cursor &c) {
    const BitReader &r = Engine().bitReader;
    std::uint64_t pulled =
        r.originIndex + static_cast<std::uint64_t>(c.next - r.origin) + r.zeroBytes;
    return pulled * 8 - static_cast<std::uint64_t>(c.count);
}

// Bytes that a reader of one byte at a time, holding 32 bits ahead, would
// have fetched (zero bytes past the budget included).
template <typename Cursor>
std::uint64_t FetchedBytes(const Cursor &c) {
    return (TakenBits(c) + 32 + 7) / 8;
}

// The raw byte up to which those fetched bytes reach, but no further than
// the bytes already in the look-ahead.
template <typename Cursor>
const std::uint8_t *FetchedEnd(const Cursor &c) {
    const BitReader &r = Engine().bitReader;
    std::uint64_t fetched = std::min<std::uint64_t>(FetchedBytes(c), r.budget);
    std::uint64_t at = fetched - r.originIndex;
    std::uint64_t pulled = static_cast<std::uint64_t>(c.next - r.origin);
    return r.origin + std::min(at, pulled);
}

void CrcUpTo(const std::uint8_t *to) {
    BitReader &r = Engine().bitReader;
    if (to > r.crcFrom) {
        Engine().engineState.crc =
            CrcBlock(Engine().engineState.crc, r.crcFrom, static_cast<std::size_t>(to - r.crcFrom));
        r.crcFrom = to;
    }
}

// Stream mode: the raw bytes at hand run short.  The bytes not yet in the
// CRC move to the front and the next block of the budget follows them.  A
// short read goes on a byte at a time, so a missing byte reads as 0xFF, as
// the stream's end-of-file value does.
// No carry is pending here: c holds every bit before next.
template <typename Cursor>
void LoadStaging(Cursor &c) {
    BitReader &r = Engine().bitReader;
    CrcUpTo(FetchedEnd(c));
    std::size_t keep = static_cast<std::size_t>(r.rawEnd - r.crcFrom);
    std::size_t unpulled = static_cast<std::size_t>(r.rawEnd - c.next);
    r.originIndex += static_cast<std::uint64_t>(r.crcFrom - r.origin);
    std::memmove(r.staging, r.crcFrom, keep);
    std::uint32_t want = std::min<std::uint32_t>(r.unread, kStagingSize);
    std::uint8_t *to = r.staging + keep;
    std::size_t got = StreamRead(r.input, to, want);
    for (std::size_t i = got; i < want; ++i)
        to[i] = static_cast<std::uint8_t>(StreamGetByte(r.input) & 0xFF);
    r.unread -= want;
    r.origin = r.staging;
    r.crcFrom = r.staging;
    r.rawEnd = to + want;
    c.next = r.rawEnd - want - unpulled;
    r.fastLimit = r.cipher ? r.origin : FastLimit(r.origin, r.rawEnd);
}

// Past the raw bytes that a word load may start from: a staging reload, or
// a byte at a time (deciphered, or zeros past the budget).
template <typename Word>
BitCursorOf<Word> RefillSlowly(BitCursorOf<Word> c) {
    constexpr std::int32_t kRefillBits = BitCursorOf<Word>::kRefillBits;
    BitReader &r = Engine().bitReader;
    if (!r.memory && r.unread > 0 && r.rawEnd - c.next < 8) {
        LoadStaging(c);
        c.limit = r.fastLimit;
        if (c.next < c.limit) {
            c.Refill();
            return c;
        }
    }
    while (c.count < kRefillBits) {
        std::uint32_t b = 0;
        if (c.next < r.rawEnd) {
            b = *c.next++;
            if (r.cipher) b = DecipherByte(b);
        } else if (!r.memory && r.unread > 0) {
            LoadStaging(c);
            continue;
        } else {
            ++r.zeroBytes;
        }
        c.bits |= static_cast<Word>(b) << (kRefillBits - c.count);
        c.count += 8;
    }
    c.limit = r.fastLimit;
    return c;
}

}  // namespace

template <>
WideCursor WideCursor::Refilled(WideCursor c) {
    return RefillSlowly(c);
}

template <>
BitCursorOf<std::uint32_t> BitCursorOf<std::uint32_t>::Refilled(BitCursorOf<std::uint32_t> c) {
    BitReader &r = Engine().bitReader;
    if (r.carryCount > 0) {
        // Its bits past the ones taken are the true next bits too.
        c.bits |= static_cast<std::uint32_t>(r.carry >> 32) >> c.count;
        std::int32_t take = std::min(kWordBits - 1 - c.count, r.carryCount);
        r.carry <<= take;
        r.carryCount -= take;
        c.count += take;
        if (r.carryCount > 0) return c;
        r.fastLimit = r.heldFastLimit;
        c.limit = r.fastLimit;
        if (c.count >= kRefillBits) return c;
        if (c.next < c.limit) {
            c.Refill();
            return c;
        }
    }
    return RefillSlowly(c);
}

template <>
void WideCursor::Store() {
    BitReader &r = Engine().bitReader;
    // With 32 bits or more ahead, every fetched byte has entered the
    // look-ahead and is still at hand.
    if (count < 32) Refill();
    std::uint64_t fetched = FetchedBytes(*this);
    const std::uint8_t *end = FetchedEnd(*this);
    CrcUpTo(end);
    if (r.memory) {
        Engine().engineState.memoryInputLeft -=
            static_cast<std::uint32_t>(end - Engine().engineState.memoryInput);
        Engine().engineState.memoryInput = end;
    }
    Engine().engineState.storedCount =
        r.budget - static_cast<std::uint32_t>(std::min<std::uint64_t>(fetched, r.budget));
    r.taken = TakenBits(*this);
    r.bits = bits;
    r.count = count;
    r.next = next;
}

template <>
void BitCursorOf<std::uint32_t>::Store() {
    BitReader &r = Engine().bitReader;
    WideCursor wide;
    wide.bits = static_cast<std::uint64_t>(bits) << 32;
    wide.count = count;
    wide.next = next;
    if (r.carryCount > 0) {
        wide.bits |= r.carry >> count;
        wide.count += r.carryCount;
        r.carryCount = 0;
        r.fastLimit = r.heldFastLimit;
    }
    wide.limit = r.fastLimit;
    wide.Store();
    // The cursor goes on from the stored state.
    Load();
}

void StartBitReader() {
    BitReader &r = Engine().bitReader;
    r.bits = 0;
    r.count = 0;
    r.carryCount = 0;
    r.budget = Engine().engineState.storedCount;
    r.memory = Engine().memoryMode != 0;
    r.cipher = Engine().cipherOn != 0;
    r.input = Engine().engineInput;
    r.zeroBytes = 0;
    r.taken = 0;
    r.originIndex = 0;
    if (r.memory) {
        r.origin = Engine().engineState.memoryInput;
        r.rawEnd = r.origin + r.budget;
        r.unread = 0;
    } else {
        r.origin = r.staging;
        r.rawEnd = r.staging;
        r.unread = r.budget;
    }
    r.next = r.origin;
    r.crcFrom = r.origin;
    r.fastLimit = r.cipher ? r.origin : FastLimit(r.origin, r.rawEnd);
    WideCursor cursor;
    cursor.Load();
    cursor.Refill();
    cursor.Store();
}

bool ReadPastStoredBytes() {
    return Engine().bitReader.taken > static_cast<std::uint64_t>(Engine().bitReader.budget) * 8;
}

}  // namespace kq
