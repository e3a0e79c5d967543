// decoder.cpp -- the block decoder: block headers, table builder, symbols and matches
//
// Design.  A block carries three canonical Huffman codes, sent as code
// lengths only: shorter codes come first and, within a length, codes rise
// with the symbol, so BuildDecodeTable rebuilds every code from the lengths.
// A code is looked up in a table indexed by the next tableBits of the
// look-ahead (12 for the 510 literal and length symbols, 8 for the 19 length
// codes and the 13 offset classes): a code of L <= tableBits bits fills the
// 2^(tableBits - L) slots it begins, and a longer one hangs in a small binary
// tree (treeLeft, treeRight, node numbers above the alphabet) off the slot of
// its first tableBits.  packedTable is the main table with each code length
// beside its literal byte or match length and a flag for each, and
// offsetTable turns the next 19 bits or fewer (code and extra bits read as
// one number) into a distance with one add, so the common item costs two
// loads.  Only the decoder reads these two tables; any slot whose code is
// longer than its table, damaged filler included, sends its item the long
// way through symbolTable and auxTable.
//
// Invariants.  Output is made in one flat buffer whose earlier bytes are the
// history a match copies from: the caller's target in buffer mode, or the
// decoder's own window for chunked decoding, which holds at least the 4096
// bytes before the chunk (zeros at the start of a run).  Chunks are made one
// after another there and handed out in place; the window slides once per
// eight of them, so a chunk costs neither a copy out nor a move of its
// history.  A match may run past the end of a chunk; its rest stays in the
// window for the next call (copyLeft), and a block cut by a chunk goes on
// there too (blockLeft).  Bits are consumed exactly as a decoder of one item
// at a time consumes them, so the CRC, the read budget and the memory
// source at each chunk's end are those of a reader of one byte at a time
// (a stream is read ahead in blocks, never past the member's stored bytes,
// so its position is exact once the member is read).  Damaged
// data can carry values that no encoder writes (counts beyond the alphabet,
// lone symbols outside it, over-full or incomplete lengths, a block of 0
// symbols); each is bounded where it is read, so the decoder stays inside
// its tables and buffers whatever it meets, and history before the first
// byte reads as zeros.
//
// Speed.  The look-ahead is a machine word, topped up to 56 bits or more
// (24 in a 32-bit build), branch-free while eight raw bytes are at hand:
// before every item except one that follows a literal, since a literal from
// the table takes at most 12 bits and the item after it at most 31 (see
// DecodeFast).  The main table is indexed before the refill with the 12
// bits or more that every item leaves.  A 32-bit build refills before the
// main code and, when fewer than 19 bits are left, before a distance, so
// that no shift runs in a pair of registers.  The loop's cursor and block
// count stay in locals: slow paths take and return them by value, and the
// limit of word loads stays in the reader.  The CRC is taken a block at a
// time when the state is stored, not per byte (see bit_reader.h).  Almost
// every code is 12 bits or shorter and resolves with one table load; only
// the rare longer ones walk the tree, a bit per level.  While a full match
// and 32 bytes of slack fit before the end of the buffer, a match copies 16
// or 8 bytes at a time and may write a few bytes past its end, which later
// output overwrites: one 16-byte word for most matches at a distance of 16
// or more (one 8-byte word at 8 or more in a 32-bit build, which has no
// 16-byte registers), and for a distance below 8 the period spread through
// a 64-bit word, which steps on in the register.  Only the last few hundred
// bytes of a buffer are made with exact copies.
// The main symbol table is allocated once and kept across runs.

#include "engine/decode/decoder.h"

#include <algorithm>
#include <cstring>

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/common/code_tables.h"
#include "engine/common/engine_context.h"
#include "engine/decode/bit_reader.h"

namespace kq {

namespace {

constexpr std::int32_t kMainTableBits = 12;
constexpr std::int32_t kAuxTableBits = 8;
constexpr std::int32_t kMainTableSize = 1 << kMainTableBits;
constexpr std::int32_t kAuxTableSize = 1 << kAuxTableBits;
// A three-bit length of 7 goes on in unary; a reader of 32 bits ahead sees
// at most 29 more one bits, so a damaged stream counts no further than this.
constexpr std::uint32_t kLongestUnaryLength = 36;
// Right after the third length-code length a two-bit count of omitted zeros.
constexpr std::int32_t kZeroRunIndex = 3;
constexpr std::int32_t kNoZeroRun = -1;
// A packed main-table entry: the code length in the low six bits, then a
// match flag and a tree flag, and the literal byte or the match length less
// 3 in the high byte.  The longest code a packed entry takes is 12 bits:
// anything longer (damaged data included) is a tree entry.
constexpr std::uint32_t kCodeLengthMask = 0x3F;
constexpr std::uint32_t kMatchEntry = 0x40;
constexpr std::uint16_t kTreeEntry = 0x80;
constexpr std::uint32_t kNotLiteral = kMatchEntry | kTreeEntry;
constexpr std::uint32_t kPackedValueShift = 8;
// An item begun with this much room left in the buffer may copy word-wise.
constexpr std::ptrdiff_t kFastRoom = kMaxMatch + kCopySlack;
// Where the chunks of the window end: the history, then eight chunks.
constexpr std::int32_t kChunksEnd = (1 + kChunksPerSlide) * kChunkSize;
static_assert(kDecodeWindowBytes >= kChunksEnd + kFastRoom,
              "the last chunk of the window leaves room for a whole match and its word copies");

// What the look-ahead must hold.  A packed main entry takes at most 12 bits
// and a distance from offsetTable at most 8 + 11; any longer code refills
// on its own and then takes at most 16.
constexpr std::int32_t kLookAhead = BitCursor::kRefillBits;
constexpr std::int32_t kLongestPackedCode = kMainTableBits;
constexpr std::int32_t kLongestTableDistance = kAuxTableBits + (kOffsetClasses - 2);
static_assert(kLookAhead >= kMaxCodeLength, "a tree code needs its bits after one refill");
static_assert(kLookAhead >= 16, "header fields are read 16 bits at a time");
// A 64-bit look-ahead holds a literal, a match and the main-table index of
// the item after them: one refill per item, or per literal and item, and
// the table is indexed before the refill.  A 32-bit one holds two literals
// (the second indexed with what the first leaves) or one distance, so it
// refills before each main code, and before a distance when the main code
// left fewer bits than one takes.
constexpr bool kWideLookAhead =
    kLookAhead >= kLongestPackedCode + kLongestPackedCode + kLongestTableDistance + kMainTableBits;
static_assert(kWideLookAhead ||
                  (kLookAhead >= 2 * kLongestPackedCode && kLookAhead >= kLongestTableDistance),
              "a 32-bit look-ahead must hold two literals, or one distance");
constexpr std::int32_t kWordBits = BitCursor::kWordBits;

// Follows the overflow tree of a code longer than tableBits, one bit of the
// look-ahead per level.  The builder never makes a path deeper than the
// longest code; should one end on a node all the same, symbol 0 stands in.
std::uint32_t WalkTree(std::uint32_t node, std::uint32_t bits, std::int32_t tableBits,
                       std::uint32_t alphabetSize) {
    std::uint32_t mask = 0x80000000u >> tableBits;
    for (std::int32_t level = tableBits; node >= alphabetSize && level < kMaxCodeLength; ++level) {
        node = (bits & mask) != 0 ? Engine().codeTables.treeRight[node]
                                  : Engine().codeTables.treeLeft[node];
        mask >>= 1;
    }
    return node < alphabetSize ? node : 0;
}

// The next symbol of an alphabet, its whole code consumed.
template <std::int32_t tableBits>
inline std::uint32_t Lookup(BitCursor &cursor, const std::uint16_t *table,
                            std::uint32_t alphabetSize, const std::uint8_t *lengths) {
    cursor.Refill();
    std::uint32_t top = cursor.Top32();
    std::uint32_t symbol = table[top >> (32 - tableBits)];
    if (symbol >= alphabetSize) [[unlikely]] {
        symbol = WalkTree(symbol, top, tableBits, alphabetSize);
    }
    cursor.Consume(lengths[symbol]);
    return symbol;
}

// Rebuilds offsetTable from auxTable and the offset-class lengths.  A slot
// whose class has a code longer than the table bits (damaged data can give
// one to every slot) goes the long way, so that a distance from the table
// never takes more than 8 + 11 bits.
void PackOffsetTable() {
    const std::uint16_t *table = Engine().decoderState.auxTable;
    const std::uint8_t *lengths = Engine().codeTables.auxLengths;
    for (std::uint32_t i = 0; i < kAuxTableSize; ++i) {
        std::uint32_t offsetClass = table[i];
        OffsetEntry &entry = Engine().decoderState.offsetTable[i];
        std::uint32_t length =
            offsetClass < static_cast<std::uint32_t>(kOffsetClasses) ? lengths[offsetClass] : 0;
        std::uint32_t extra = offsetClass == 0 ? 0 : offsetClass - 1;
        // A lone class 0 or 1 takes no bits at all, which the one shift
        // below cannot express; such a block goes the long way too.
        if (offsetClass >= static_cast<std::uint32_t>(kOffsetClasses) || length > kAuxTableBits ||
            length + extra == 0) {
            entry = {0, 0, 0, 1, 0};
            continue;
        }
        std::uint32_t first = offsetClass == 0 ? 1 : (1u << extra) + 1;
        // The code and its extra bits, read as one number, exceed the
        // distance by the code shifted past the extra bits.
        std::uint32_t code = i >> (kAuxTableBits - length);
        entry.bias = first - (code << extra);
        entry.shift = static_cast<std::uint8_t>(kWordBits - (length + extra));
        entry.total = static_cast<std::uint8_t>(length + extra);
        entry.tree = 0;
    }
}

// A main symbol whose packed entry leads into the tree, its whole code
// consumed (by value, so that the caller's cursor stays in registers).
struct SymbolRead {
    BitCursor cursor;
    std::uint32_t symbol;
};
SymbolRead LongSymbol(BitCursor cursor) {
    std::uint32_t symbol = Lookup<kMainTableBits>(cursor, Engine().decoderState.symbolTable,
                                                  kMainSymbols, Engine().codeTables.symbolLengths);
    return {cursor, symbol};
}

// The next main-alphabet symbol, its whole code consumed; the look-ahead
// holds at least 16 bits.
inline std::uint32_t NextMainSymbol(BitCursor &cursor, const std::uint16_t *packed) {
    std::uint32_t entry = packed[cursor.bits >> (kWordBits - kMainTableBits)];
    if (entry & kTreeEntry) [[unlikely]] {
        SymbolRead read = LongSymbol(cursor);
        cursor = read.cursor;
        return read.symbol;
    }
    cursor.Consume(static_cast<std::int32_t>(entry & kCodeLengthMask));
    std::uint32_t value = entry >> kPackedValueShift;
    return entry & kMatchEntry ? value + 256 : value;
}

// The packed entry of a main symbol with a code of length bits.
constexpr std::uint32_t PackedEntry(std::uint32_t symbol, std::uint32_t length) {
    return symbol < 256 ? symbol << kPackedValueShift | length
                        : (symbol - 256) << kPackedValueShift | kMatchEntry | length;
}

// A distance whose offset class has a code longer than the table bits.
BitCursor LongDistance(BitCursor cursor, std::uint32_t &distance) {
    std::uint32_t offsetClass = Lookup<kAuxTableBits>(
        cursor, Engine().decoderState.auxTable, kOffsetClasses, Engine().codeTables.auxLengths);
    distance = offsetClass == 0 ? 1
                                : (1u << (offsetClass - 1)) +
                                      cursor.Read(static_cast<std::int32_t>(offsetClass - 1)) + 1;
    return cursor;
}

// The next match distance (offset + 1, 1..4096); the look-ahead holds
// kLongestTableDistance bits or more, enough for any offset the table
// resolves.
inline std::uint32_t NextDistance(BitCursor &cursor, const OffsetEntry *offsets) {
    const OffsetEntry &entry = offsets[cursor.bits >> (kWordBits - kAuxTableBits)];
    if (entry.tree) [[unlikely]] {
        std::uint32_t distance;
        cursor = LongDistance(cursor, distance);
        return distance;
    }
    std::uint32_t codeAndExtra = static_cast<std::uint32_t>(cursor.bits >> entry.shift);
    cursor.Consume(entry.total);
    return codeAndExtra + entry.bias;
}

// One length of an auxiliary table: three bits, and from 7 on a unary tail.
// Lengths beyond 16 exist only in damaged data and are taken as 16.
std::uint8_t ReadCodeLength(BitCursor &cursor) {
    std::uint32_t length = cursor.Read(3);
    if (length == 7) {
        while (length < kLongestUnaryLength && cursor.Read(1) != 0)
            ++length;
    }
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(length, kMaxCodeLength));
}

// The length-code table (19, 5 bits, zero run after the third entry) or the
// offset-class table (13, 4 bits, none).
void ReadAuxLengths(BitCursor &cursor, std::int32_t alphabetSize, std::int32_t countBits,
                    std::int32_t specialIndex) {
    std::uint8_t *lengths = Engine().codeTables.auxLengths;
    std::memset(lengths, 0, static_cast<std::size_t>(alphabetSize));
    std::int32_t n = static_cast<std::int32_t>(cursor.Read(countBits));
    if (n == 0) {
        std::uint32_t lone = cursor.Read(countBits);
        // A lone symbol outside the alphabet (damaged data) is taken as 0.
        if (lone >= static_cast<std::uint32_t>(alphabetSize)) lone = 0;
        std::fill_n(Engine().decoderState.auxTable, kAuxTableSize,
                    static_cast<std::uint16_t>(lone));
        return;
    }
    // A count above the alphabet size (damaged data): the surplus lengths
    // are read, to keep the bit position, and dropped.
    std::int32_t i = 0;
    while (i < n) {
        std::uint8_t length = ReadCodeLength(cursor);
        if (i < alphabetSize) lengths[i] = length;
        ++i;
        if (i == specialIndex) i += static_cast<std::int32_t>(cursor.Read(2));
    }
    BuildDecodeTable(alphabetSize, lengths, kAuxTableBits, Engine().decoderState.auxTable);
}

// The main table, sent in length codes.
void ReadSymbolLengths(BitCursor &cursor) {
    std::uint8_t *lengths = Engine().codeTables.symbolLengths;
    std::memset(lengths, 0, kMainSymbols);
    std::int32_t n = static_cast<std::int32_t>(cursor.Read(9));
    if (n == 0) {
        std::uint32_t lone = cursor.Read(9);
        if (lone >= static_cast<std::uint32_t>(kMainSymbols)) lone = 0;  // damaged data
        std::fill_n(Engine().decoderState.symbolTable, kMainTableSize,
                    static_cast<std::uint16_t>(lone));
        // Every length is 0: the lone symbol takes no bits.
        std::fill_n(Engine().decoderState.packedTable, kMainTableSize,
                    static_cast<std::uint16_t>(PackedEntry(lone, 0)));
        return;
    }
    // Counts above 510 and zero runs past symbol 509 (damaged data) only
    // advance i; nothing beyond the alphabet is stored.
    std::int32_t i = 0;
    while (i < n) {
        std::uint32_t code =
            Lookup<kAuxTableBits>(cursor, Engine().decoderState.auxTable, kLengthCodeSymbols,
                                  Engine().codeTables.auxLengths);
        switch (code) {
            case 0:
                i += 1;
                break;
            case 1:
                i += static_cast<std::int32_t>(cursor.Read(4)) + 3;
                break;
            case 2:
                i += static_cast<std::int32_t>(cursor.Read(9)) + 20;
                break;
            default:
                if (i < kMainSymbols) lengths[i] = static_cast<std::uint8_t>(code - 2);
                i += 1;
                break;
        }
    }
    BuildDecodeTable(kMainSymbols, lengths, kMainTableBits, Engine().decoderState.symbolTable,
                     Engine().decoderState.packedTable);
}

// Reads a block header: the symbol count and the three tables.  Returns the
// cursor refilled and the count in blockLeft (by value, so that neither
// leaves the registers of the loop that calls it).
struct HeaderRead {
    BitCursor cursor;
    std::int32_t blockLeft;
};
HeaderRead ReadBlockHeader(BitCursor cursor) {
    std::int32_t blockLeft = static_cast<std::int32_t>(cursor.Read(16));
    // A count of 0 never comes from the encoder.  Reading another header at
    // once could loop forever on zero bits, so such a block is taken as the
    // longest one, 65536 symbols, which the count's 16 bits wrap to.
    if (blockLeft == 0) blockLeft = 65536;
    ReadAuxLengths(cursor, kLengthCodeSymbols, 5, kZeroRunIndex);
    ReadSymbolLengths(cursor);
    ReadAuxLengths(cursor, kOffsetClasses, 4, kNoZeroRun);
    PackOffsetTable();
    cursor.Refill();
    return {cursor, blockLeft};
}

// A byte pattern of period 1..7 repeated through a 64-bit word (first byte
// lowest): the multiplier that spreads one period over the word, and the
// shifts that turn a word of the pattern into the next one, eight bytes on.
struct PatternStep {
    std::uint64_t spread;
    std::uint8_t down;
    std::uint8_t up;
};
constexpr PatternStep MakePatternStep(std::uint32_t period) {
    std::uint64_t spread = 0;
    for (std::uint32_t at = 0; at < 8; at += period)
        spread |= std::uint64_t{1} << (8 * at);
    std::uint32_t phase = 8 % period;
    return {spread, static_cast<std::uint8_t>(8 * phase),
            static_cast<std::uint8_t>(8 * (period - phase))};
}
constexpr PatternStep kPatternSteps[8] = {{},
                                          MakePatternStep(1),
                                          MakePatternStep(2),
                                          MakePatternStep(3),
                                          MakePatternStep(4),
                                          MakePatternStep(5),
                                          MakePatternStep(6),
                                          MakePatternStep(7)};

// Short overlapping repeats (distance 1..7): the period is read once and
// repeated in a register, so no store waits on a load of bytes just stored.
inline void CopyPattern(std::uint8_t *out, std::uint32_t distance, const std::uint8_t *end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (const std::uint8_t *from = out - distance; out < end; ++out, ++from)
        *out = *from;
#else
    const PatternStep &step = kPatternSteps[distance];
    std::uint64_t word;
    std::memcpy(&word, out - distance, 8);
    word = (word & (~std::uint64_t{0} >> (64 - 8 * distance))) * step.spread;
    do {
        std::memcpy(out, &word, 8);
        out += 8;
        // The two parts agree where they overlap, the word being periodic.
        word = (word >> step.down) | (word << step.up);
    } while (out < end);
#endif
}

// Copies a match of length bytes from distance back, with room for
// kFastRoom bytes at out: whole words, which may run up to 15 bytes past the
// match.  A word never reads bytes that the same word writes.
inline void CopyFast(std::uint8_t *out, std::uint32_t distance, std::uint32_t length) {
    const std::uint8_t *from = out - distance;
    std::uint8_t *end = out + length;
    if constexpr (sizeof(void *) < 8) {
        // A 32-bit build moves 8 bytes in two register pairs, and most
        // matches are no longer than that.
        if (distance >= 8) [[likely]] {
            std::memcpy(out, from, 8);
            if (length > 8) [[unlikely]] {
                for (out += 8, from += 8; out < end; out += 8, from += 8)
                    std::memcpy(out, from, 8);
            }
            return;
        }
    }
    if (distance >= 16) [[likely]] {
        // Most matches are 16 bytes or shorter: one word without a loop.
        std::memcpy(out, from, 16);
        if (length > 16) [[unlikely]] {
            for (out += 16, from += 16; out < end; out += 16, from += 16)
                std::memcpy(out, from, 16);
        }
    } else if (distance >= 8) {
        do {
            std::memcpy(out, from, 8);
            out += 8;
            from += 8;
        } while (out < end);
    } else {
        CopyPattern(out, distance, end);
    }
}

// Copies n bytes of a match exactly; history before base reads as zeros.
inline void CopyExact(std::uint8_t *out, const std::uint8_t *base, std::uint32_t distance,
                      std::uint32_t n) {
    std::size_t at = static_cast<std::size_t>(out - base);
    for (std::uint32_t k = 0; k < n; ++k) {
        std::size_t position = at + k;
        out[k] = position >= distance ? base[position - distance] : 0;
    }
}

// The item of a packed entry that is not a plain literal: a match, or a code
// that goes on in the tree.  The look-ahead holds 31 bits or more, or in a
// narrow one the 12 of the main code.
template <bool kCheckHistory>
inline std::uint8_t *Match(BitCursor &cursor, std::uint32_t entry, std::uint8_t *out,
                           const std::uint8_t *base, const OffsetEntry *offsets) {
    std::uint32_t length;
    if (entry & kTreeEntry) [[unlikely]] {
        SymbolRead read = LongSymbol(cursor);
        cursor = read.cursor;
        if (read.symbol < 256) {
            *out = static_cast<std::uint8_t>(read.symbol);
            return out + 1;
        }
        length = read.symbol - (256 - kMinMatch);
    } else {
        cursor.Consume(static_cast<std::int32_t>(entry & kCodeLengthMask));
        length = (entry >> kPackedValueShift) + kMinMatch;
    }
    if constexpr (!kWideLookAhead) {
        // Most main codes leave enough: the refill is the rare case.
        if (cursor.count < kLongestTableDistance) cursor.Refill();
    }
    std::uint32_t distance = NextDistance(cursor, offsets);
    if (kCheckHistory && distance > static_cast<std::size_t>(out - base)) [[unlikely]] {
        CopyExact(out, base, distance, length);
    } else {
        CopyFast(out, distance, length);
    }
    return out + length;
}

// Makes items from out until out reaches stop; the last match may run past
// stop.  The buffer must hold kFastRoom bytes beyond stop.  With
// kCheckHistory off, base must lie 4096 bytes or more before out.
//
// A 64-bit refill leaves 56 bits or more ahead.  A literal from the packed
// table takes at most 12 of them and a match 12 + 8 + 11, and every longer
// code refills on its own, so after a literal the next item needs no
// refill, and any two items leave the 12 bits that index the table for the
// next.  A 32-bit refill leaves 24: enough for two literals, or a literal
// and a main code, before a match refills for its distance if fewer than 19
// bits are left.
template <bool kCheckHistory>
inline std::uint8_t *DecodeFast(BitCursor &state, std::uint8_t *out, const std::uint8_t *stop,
                                const std::uint8_t *base, std::int32_t &blockState) {
    BitCursor cursor = state;
    // Symbols left in the block after the one being decoded.
    std::int32_t left = blockState;
    const std::uint16_t *packed = Engine().decoderState.packedTable;
    const OffsetEntry *offsets = Engine().decoderState.offsetTable;
    while (out < stop) {
        if (--left < 0) [[unlikely]] {
            HeaderRead header = ReadBlockHeader(cursor);
            cursor = header.cursor;
            left = header.blockLeft - 1;
        }
        std::uint32_t entry;
        if constexpr (kWideLookAhead) {
            // The table load need not wait for the refill.
            entry = packed[cursor.bits >> (kWordBits - kMainTableBits)];
            cursor.Refill();
        } else {
            cursor.Refill();
            entry = packed[cursor.bits >> (kWordBits - kMainTableBits)];
        }
        if ((entry & kNotLiteral) == 0) {
            cursor.Consume(static_cast<std::int32_t>(entry & kCodeLengthMask));
            *out++ = static_cast<std::uint8_t>(entry >> kPackedValueShift);
            if (out >= stop) break;
            if (--left < 0) [[unlikely]] {
                HeaderRead header = ReadBlockHeader(cursor);
                cursor = header.cursor;
                left = header.blockLeft - 1;
            }
            entry = packed[cursor.bits >> (kWordBits - kMainTableBits)];
            if ((entry & kNotLiteral) == 0) {
                cursor.Consume(static_cast<std::int32_t>(entry & kCodeLengthMask));
                *out++ = static_cast<std::uint8_t>(entry >> kPackedValueShift);
                continue;
            }
        }
        out = Match<kCheckHistory>(cursor, entry, out, base, offsets);
    }
    state = cursor;
    blockState = left;
    return out;
}

// Makes items one byte at a time from out to exactly stop; a match cut by
// stop leaves its rest in copyLeft and copyDistance.
std::uint8_t *DecodeExact(BitCursor &cursor, std::uint8_t *out, const std::uint8_t *stop,
                          const std::uint8_t *base, std::int32_t &blockLeft,
                          std::uint32_t &copyLeft, std::uint32_t &copyDistance) {
    while (out < stop) {
        if (copyLeft > 0) {
            std::uint32_t n = std::min(copyLeft, static_cast<std::uint32_t>(stop - out));
            CopyExact(out, base, copyDistance, n);
            out += n;
            copyLeft -= n;
            continue;
        }
        cursor.Refill();
        if (blockLeft == 0) {
            HeaderRead header = ReadBlockHeader(cursor);
            cursor = header.cursor;
            blockLeft = header.blockLeft;
        }
        --blockLeft;
        std::uint32_t symbol = NextMainSymbol(cursor, Engine().decoderState.packedTable);
        if (symbol < 256) {
            *out++ = static_cast<std::uint8_t>(symbol);
            continue;
        }
        copyLeft = symbol - (256 - kMinMatch);
        if constexpr (!kWideLookAhead) cursor.Refill();
        copyDistance = NextDistance(cursor, Engine().decoderState.offsetTable);
    }
    return out;
}

// Fills the n slots of one code, n a power of two: a code of 10 bits or
// fewer covers whole 64-bit words of a 12-bit table.
inline void FillSlots(std::uint16_t *slot, std::uint32_t n, std::uint16_t entry) {
    if (n < 4) {
        slot[0] = entry;
        if (n == 2) slot[1] = entry;
        return;
    }
    const std::uint64_t word = entry * 0x0001000100010001ull;
    for (std::uint32_t i = 0; i < n; i += 4)
        std::memcpy(slot + i, &word, sizeof word);
}

}  // namespace

bool BuildDecodeTable(std::int32_t alphabetSize, const std::uint8_t *lengths,
                      std::int32_t tableBits, std::uint16_t *table, std::uint16_t *packed) {
    // packed gets, slot for slot, the symbol with its code length beside it,
    // or kTreeEntry where a longer code goes on in the tree.  A filler slot
    // of damaged data whose symbol has a longer code is a tree entry too:
    // table holds the symbol there.
    auto pack = [&](std::uint32_t symbol) {
        std::uint32_t length = lengths[symbol];
        if (length > static_cast<std::uint32_t>(tableBits)) return kTreeEntry;
        return static_cast<std::uint16_t>(PackedEntry(symbol, length));
    };
    if (alphabetSize <= 0 || alphabetSize > kMainSymbols || tableBits < 1 ||
        tableBits > kMaxCodeLength) {
        return false;
    }
    const std::uint32_t tableSize = 1u << tableBits;
    std::uint32_t count[kMaxCodeLength + 1] = {};
    std::int32_t firstUsed = -1;
    for (std::int32_t ch = 0; ch < alphabetSize; ++ch) {
        std::uint32_t length = lengths[ch];
        if (length == 0 || length > kMaxCodeLength) continue;
        ++count[length];
        if (firstUsed < 0) firstUsed = ch;
    }

    // start[L]: first left-aligned 16-bit code of length L.  Kept in 32 bits
    // so that an over-full set shows as a sum above 2^16 instead of wrapping.
    std::uint32_t start[kMaxCodeLength + 2] = {};
    for (std::int32_t length = 1; length <= kMaxCodeLength; ++length) {
        start[length + 1] = start[length] + (count[length] << (kMaxCodeLength - length));
    }
    if (start[kMaxCodeLength + 1] > (1u << kMaxCodeLength)) {
        // Over-full codes (damaged data): their table would run past its
        // end.  Every slot gets one symbol of the set instead.
        std::fill_n(table, tableSize, static_cast<std::uint16_t>(firstUsed));
        if (packed != nullptr) std::fill_n(packed, tableSize, pack(firstUsed));
        return false;
    }

    std::uint32_t weight[kMaxCodeLength + 1] = {};
    for (std::int32_t length = 1; length <= kMaxCodeLength; ++length) {
        if (length <= tableBits) {
            start[length] >>= kMaxCodeLength - tableBits;
            weight[length] = 1u << (tableBits - length);
        } else {
            weight[length] = 1u << (kMaxCodeLength - length);
        }
    }

    // The slots past the short codes: the ones that long codes pass through,
    // and those no code reaches in an incomplete set (0, symbol 0).  The
    // count is not wrapped, so a set of long codes only clears every slot.
    std::uint32_t firstFree = start[tableBits + 1] >> (kMaxCodeLength - tableBits);
    if (firstFree < tableSize) {
        std::fill(table + firstFree, table + tableSize, std::uint16_t{0});
        if (packed != nullptr) std::fill(packed + firstFree, packed + tableSize, pack(0));
    }

    std::uint32_t nextNode = static_cast<std::uint32_t>(alphabetSize);
    const std::uint32_t mask = 1u << (kMaxCodeLength - 1 - tableBits);
    for (std::int32_t ch = 0; ch < alphabetSize; ++ch) {
        std::int32_t length = lengths[ch];
        if (length == 0 || length > kMaxCodeLength) continue;
        std::uint32_t next = start[length] + weight[length];
        if (length <= tableBits) {
            // With a packed table beside it, only the tree slots of table
            // are ever read.
            if (packed != nullptr) {
                FillSlots(packed + start[length], weight[length], pack(ch));
            } else {
                FillSlots(table + start[length], weight[length], static_cast<std::uint16_t>(ch));
            }
        } else {
            std::uint32_t code = start[length];
            if (packed != nullptr) packed[code >> (kMaxCodeLength - tableBits)] = kTreeEntry;
            std::uint16_t *slot = &table[code >> (kMaxCodeLength - tableBits)];
            for (std::int32_t level = length - tableBits; level > 0; --level) {
                if (*slot == 0) {
                    // A set within the Kraft bound needs fewer nodes than a
                    // tree has; the test only guards the arrays.
                    if (nextNode >= static_cast<std::uint32_t>(kTreeNodes)) return false;
                    Engine().codeTables.treeLeft[nextNode] = 0;
                    Engine().codeTables.treeRight[nextNode] = 0;
                    *slot = static_cast<std::uint16_t>(nextNode++);
                }
                slot = (code & mask) != 0 ? &Engine().codeTables.treeRight[*slot]
                                          : &Engine().codeTables.treeLeft[*slot];
                code <<= 1;
            }
            *slot = static_cast<std::uint16_t>(ch);
        }
        start[length] = next;
    }
    return true;
}

std::int16_t StartDecoding(const DecodeInput &input) {
    EngineContext &e = Engine();
    if (e.decoderState.symbolTable == nullptr) {
        e.decoderState.symbolTable = HeapNewArray<std::uint16_t>(kMainTableSize);
        if (e.decoderState.symbolTable == nullptr) return KQ_ERR_NO_MEMORY;
    }
    e.engineState.storedCount = input.storedCount;
    e.engineState.crc = 0xFFFFFFFFu;
    e.engineState.plainCount = 0;
    e.engineInput = input.stream;
    e.engineState.memoryInput = input.memory;
    e.engineState.memoryInputLeft = input.memory != nullptr ? input.storedCount : 0;
    StartBitReader();
    Engine().decoderState.blockLeft = 0;
    Engine().decoderState.copyLeft = 0;
    Engine().decoderState.chunkAt = kChunkSize;
    // A damaged stream may copy from history that no chunk has made yet; it
    // then reads zeros.
    std::memset(Engine().decoderState.window, 0, kChunkSize);
    return KQ_OK;
}

const std::uint8_t *DecodeChunk(MemberBlock *member, std::int32_t count, bool notify) {
    if (notify && HasProgressCallback())
        Notify(member, KQ_NOTE_EXPANDING, Engine().engineState.plainCount);
    // A chunk holds 4096 bytes: a larger request is cut to it.
    count = std::min<std::int32_t>(count, kChunkSize);
    std::uint8_t *window = Engine().decoderState.window;
    if (Engine().decoderState.chunkAt + kChunkSize > kChunksEnd) {
        // The last 4096 bytes made become the history of the next chunk,
        // and the rest of a match made beyond them its first bytes.
        std::memmove(window, window + Engine().decoderState.chunkAt - kChunkSize,
                     static_cast<std::size_t>(kChunkSize + Engine().decoderState.copyLeft));
        Engine().decoderState.chunkAt = kChunkSize;
    }
    std::uint8_t *chunk = window + Engine().decoderState.chunkAt;
    if (count <= 0 || Engine().decoderState.symbolTable == nullptr) return chunk;

    std::uint8_t *chunkEnd = chunk + count;
    std::uint8_t *out = chunk + Engine().decoderState.copyLeft;
    if (out < chunkEnd) {
        BitCursor cursor;
        cursor.Load();
        out = DecodeFast<false>(cursor, out, chunkEnd, window, Engine().decoderState.blockLeft);
        cursor.Store();
    }
    Engine().decoderState.copyLeft = static_cast<std::int32_t>(out - chunkEnd);
    Engine().decoderState.chunkAt += count;
    return chunk;
}

void DecodeBuffer(MemberBlock *member, std::uint8_t *target, std::uint32_t size) {
    if (size == 0 || target == nullptr || Engine().decoderState.symbolTable == nullptr) return;
    BitCursor cursor;
    cursor.Load();
    std::int32_t blockLeft = Engine().decoderState.blockLeft;
    std::uint32_t copyLeft = 0;
    std::uint32_t copyDistance = 1;
    std::uint8_t *out = target;
    std::uint8_t *const end = target + size;
    std::uint8_t *const fastStop = size > kFastRoom ? end - kFastRoom : target;
    for (std::uint32_t done = 0; done < size;) {
        std::uint32_t n = std::min<std::uint32_t>(size - done, kChunkSize);
        if (HasProgressCallback()) {
            cursor.Store();
            Notify(member, KQ_NOTE_EXPANDING, Engine().engineState.plainCount);
        }
        std::uint8_t *chunkEnd = target + done + n;
        if (out < fastStop && copyLeft == 0) {
            // Only the first 4096 bytes can reach back before the target.
            std::uint8_t *stop = std::min(chunkEnd, fastStop);
            out = done < kChunkSize ? DecodeFast<true>(cursor, out, stop, target, blockLeft)
                                    : DecodeFast<false>(cursor, out, stop, target, blockLeft);
        }
        if (out < chunkEnd) {
            out = DecodeExact(cursor, out, chunkEnd, target, blockLeft, copyLeft, copyDistance);
        }
        done += n;
        Engine().engineState.plainCount += n;
    }
    cursor.Store();
    Engine().decoderState.blockLeft = blockLeft;
    Engine().decoderState.copyLeft = static_cast<std::int32_t>(copyLeft);
}

void ReleaseDecodeTable() {
    HeapRelease(Engine().decoderState.symbolTable);
    Engine().decoderState.symbolTable = nullptr;
}

}  // namespace kq
