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
// beside its symbol, so a symbol costs one load.
//
// Invariants.  The output goes into the caller's 4096-byte ring, and every
// chunk but a run's last fills the whole ring, so a ring index is an output
// position modulo 4096 and a match copies from (r - offset - 1) & 4095.  A
// match or a block cut by the end of a chunk goes on in the next call
// (copyLeft, copyFrom, blockLeft).  Damaged data can carry values that no
// encoder writes (counts beyond the alphabet, lone symbols outside it,
// over-full or incomplete lengths, a block of 0 symbols); each is bounded
// where it is read, so the decoder stays inside its tables and the ring
// whatever it meets, and a fresh ring reads as zeros.
//
// Speed.  Almost every code is 12 bits or shorter and resolves with one table
// load; only the rare longer ones walk the tree, a bit per level.  A
// BitCursor keeps the bit buffer, the read budget and the CRC in locals for a
// whole chunk.  A match whose source neither wraps the ring nor reads a byte
// the match itself writes is one memmove, and offset 0 is one memset.  The
// main symbol table is allocated once and kept across runs.
#include "engine/decoder.h"

#include <algorithm>
#include <cstring>

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/bit_reader.h"
#include "engine/code_tables.h"
#include "engine/engine_state.h"

namespace kq {

DecoderState decoderState;

namespace {

constexpr std::int32_t kMainTableBits = 12;
constexpr std::int32_t kAuxTableBits = 8;
constexpr std::int32_t kMainTableSize = 1 << kMainTableBits;
constexpr std::int32_t kAuxTableSize = 1 << kAuxTableBits;
constexpr std::int32_t kMaxCodeLength = 16;
constexpr std::uint32_t kRingMask = kWindowSize - 1;
// A three-bit length of 7 goes on in unary; the 32-bit look-ahead holds at
// most 29 more one bits, so a damaged stream cannot count further than this.
constexpr std::uint32_t kLongestUnaryLength = 36;
// Right after the third length-code length a two-bit count of omitted zeros.
constexpr std::int32_t kZeroRunIndex = 3;
constexpr std::int32_t kNoZeroRun = -1;
constexpr std::uint32_t kPackedShift = 10;  // symbols and tree nodes stay below 1024
constexpr std::uint16_t kTreeEntry = 0x8000;

// Follows the overflow tree of a code longer than tableBits, one bit of the
// look-ahead per level.  The builder never makes a path deeper than the
// longest code; should one end on a node all the same, symbol 0 stands in.
std::uint32_t WalkTree(std::uint32_t node, std::uint32_t bits, std::int32_t tableBits,
                       std::uint32_t alphabetSize) {
    std::uint32_t mask = 0x80000000u >> tableBits;
    for (std::int32_t level = tableBits; node >= alphabetSize && level < kMaxCodeLength; ++level) {
        node = (bits & mask) != 0 ? codeTables.treeRight[node] : codeTables.treeLeft[node];
        mask >>= 1;
    }
    return node < alphabetSize ? node : 0;
}

// The next symbol of an alphabet, its whole code consumed.
template <std::int32_t tableBits>
inline std::uint32_t Lookup(BitCursor &cursor, const std::uint16_t *table,
                            std::uint32_t alphabetSize, const std::uint8_t *lengths) {
    std::uint32_t symbol = table[cursor.bitBuffer >> (32 - tableBits)];
    if (symbol >= alphabetSize) [[unlikely]] {
        symbol = WalkTree(symbol, cursor.bitBuffer, tableBits, alphabetSize);
    }
    cursor.Fill(lengths[symbol]);
    return symbol;
}

inline std::uint32_t NextOffset(BitCursor &cursor) {
    std::uint32_t offsetClass =
        Lookup<kAuxTableBits>(cursor, decoderState.auxTable, kOffsetClasses, codeTables.auxLengths);
    if (offsetClass == 0) return 0;
    return (1u << (offsetClass - 1)) + cursor.Read(static_cast<std::int32_t>(offsetClass - 1));
}

// Rebuilds packedTable from symbolTable and the main code lengths.
void PackSymbolTable() {
    const std::uint16_t *table = decoderState.symbolTable;
    const std::uint8_t *lengths = codeTables.symbolLengths;
    std::uint16_t *packed = decoderState.packedTable;
    for (std::int32_t i = 0; i < kMainTableSize; ++i) {
        std::uint32_t symbol = table[i];
        packed[i] = symbol < static_cast<std::uint32_t>(kMainSymbols)
                        ? static_cast<std::uint16_t>(symbol | lengths[symbol] << kPackedShift)
                        : kTreeEntry;
    }
}

// The next main-alphabet symbol, its whole code consumed.
inline std::uint32_t NextMainSymbol(BitCursor &cursor, const std::uint16_t *packed) {
    std::uint32_t entry = packed[cursor.bitBuffer >> (32 - kMainTableBits)];
    if (entry & kTreeEntry) [[unlikely]] {
        return Lookup<kMainTableBits>(cursor, decoderState.symbolTable, kMainSymbols,
                                      codeTables.symbolLengths);
    }
    cursor.Fill(static_cast<std::int32_t>(entry >> kPackedShift));
    return entry & ((1u << kPackedShift) - 1);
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
    std::uint8_t *lengths = codeTables.auxLengths;
    std::memset(lengths, 0, static_cast<std::size_t>(alphabetSize));
    std::int32_t n = static_cast<std::int32_t>(cursor.Read(countBits));
    if (n == 0) {
        std::uint32_t lone = cursor.Read(countBits);
        // A lone symbol outside the alphabet (damaged data) is taken as 0.
        if (lone >= static_cast<std::uint32_t>(alphabetSize)) lone = 0;
        std::fill_n(decoderState.auxTable, kAuxTableSize, static_cast<std::uint16_t>(lone));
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
    BuildDecodeTable(alphabetSize, lengths, kAuxTableBits, decoderState.auxTable);
}

// The main table, sent in length codes.
void ReadSymbolLengths(BitCursor &cursor) {
    std::uint8_t *lengths = codeTables.symbolLengths;
    std::memset(lengths, 0, kMainSymbols);
    std::int32_t n = static_cast<std::int32_t>(cursor.Read(9));
    if (n == 0) {
        std::uint32_t lone = cursor.Read(9);
        if (lone >= static_cast<std::uint32_t>(kMainSymbols)) lone = 0;  // damaged data
        std::fill_n(decoderState.symbolTable, kMainTableSize, static_cast<std::uint16_t>(lone));
        PackSymbolTable();
        return;
    }
    // Counts above 510 and zero runs past symbol 509 (damaged data) only
    // advance i; nothing beyond the alphabet is stored.
    std::int32_t i = 0;
    while (i < n) {
        std::uint32_t code = Lookup<kAuxTableBits>(cursor, decoderState.auxTable,
                                                   kLengthCodeSymbols, codeTables.auxLengths);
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
    BuildDecodeTable(kMainSymbols, lengths, kMainTableBits, decoderState.symbolTable);
    PackSymbolTable();
}

// Reads a block header: the symbol count and the three tables.
BitCursor ReadBlockHeader(BitCursor cursor, std::int32_t &blockLeft) {
    blockLeft = static_cast<std::int32_t>(cursor.Read(16));
    // A count of 0 never comes from the encoder.  Reading another header at
    // once could loop forever on zero bits, so such a block is taken as the
    // longest one, 65536 symbols, which the count's 16 bits wrap to.
    if (blockLeft == 0) blockLeft = 65536;
    ReadAuxLengths(cursor, kLengthCodeSymbols, 5, kZeroRunIndex);
    ReadSymbolLengths(cursor);
    ReadAuxLengths(cursor, kOffsetClasses, 4, kNoZeroRun);
    return cursor;
}

// Copies n bytes of a match from copyFrom to ring[r..]; the source may
// overlap the bytes being produced (a distance below n repeats them).
inline void CopyMatch(std::uint8_t *ring, std::int32_t r, std::uint32_t &copyFrom, std::int32_t n) {
    std::uint32_t from = copyFrom;
    std::uint32_t to = static_cast<std::uint32_t>(r);
    std::uint32_t count = static_cast<std::uint32_t>(n);
    if (from + count <= kWindowSize) {
        if (from > to || to - from >= count) {
            // Source ahead of the target, or far enough behind: a forward
            // byte copy is a plain move.
            std::memmove(ring + to, ring + from, count);
            copyFrom = (from + count) & kRingMask;
            return;
        }
        if (to - from == 1) {  // offset 0: the last byte again
            std::memset(ring + to, ring[from], count);
            copyFrom = (from + count) & kRingMask;
            return;
        }
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        ring[to + k] = ring[from];
        from = (from + 1) & kRingMask;
    }
    copyFrom = from;
}

}  // namespace

bool BuildDecodeTable(std::int32_t alphabetSize, const std::uint8_t *lengths,
                      std::int32_t tableBits, std::uint16_t *table) {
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
    if (firstFree < tableSize) std::fill(table + firstFree, table + tableSize, std::uint16_t{0});

    std::uint32_t nextNode = static_cast<std::uint32_t>(alphabetSize);
    const std::uint32_t mask = 1u << (kMaxCodeLength - 1 - tableBits);
    for (std::int32_t ch = 0; ch < alphabetSize; ++ch) {
        std::int32_t length = lengths[ch];
        if (length == 0 || length > kMaxCodeLength) continue;
        std::uint32_t next = start[length] + weight[length];
        if (length <= tableBits) {
            std::fill(table + start[length], table + next, static_cast<std::uint16_t>(ch));
        } else {
            std::uint32_t code = start[length];
            std::uint16_t *slot = &table[code >> (kMaxCodeLength - tableBits)];
            for (std::int32_t level = length - tableBits; level > 0; --level) {
                if (*slot == 0) {
                    // A set within the Kraft bound needs fewer nodes than a
                    // tree has; the test only guards the arrays.
                    if (nextNode >= static_cast<std::uint32_t>(kTreeNodes)) return false;
                    codeTables.treeLeft[nextNode] = 0;
                    codeTables.treeRight[nextNode] = 0;
                    *slot = static_cast<std::uint16_t>(nextNode++);
                }
                slot =
                    (code & mask) != 0 ? &codeTables.treeRight[*slot] : &codeTables.treeLeft[*slot];
                code <<= 1;
            }
            *slot = static_cast<std::uint16_t>(ch);
        }
        start[length] = next;
    }
    return true;
}

std::int16_t StartDecoding() {
    if (decoderState.symbolTable == nullptr) {
        decoderState.symbolTable = HeapNewArray<std::uint16_t>(kMainTableSize);
        if (decoderState.symbolTable == nullptr) return KQ_ERR_NO_MEMORY;
    }
    StartBitReader();
    decoderState.blockLeft = 0;
    decoderState.copyLeft = 0;
    decoderState.copyFrom = 0;
    decoderState.ringFresh = 1;
    return KQ_OK;
}

void DecodeChunk(MemberBlock *member, std::int32_t count, std::uint8_t *ring, bool notify) {
    if (notify && HasProgressCallback()) Notify(member, KQ_NOTE_EXPANDING, engineState.plainCount);
    // The ring holds 4096 bytes: a larger request is cut to it.
    count = std::min<std::int32_t>(count, kWindowSize);
    if (count <= 0 || ring == nullptr || decoderState.symbolTable == nullptr) return;

    // A damaged stream may copy from history that no chunk has written yet;
    // it then reads zeros rather than whatever the caller's buffer held.
    if (decoderState.ringFresh != 0) {
        std::memset(ring, 0, kWindowSize);
        decoderState.ringFresh = 0;
    }

    BitCursor cursor;
    cursor.Load();
    const std::uint16_t *packed = decoderState.packedTable;
    std::int32_t blockLeft = decoderState.blockLeft;
    std::int32_t copyLeft = decoderState.copyLeft;
    std::uint32_t copyFrom = static_cast<std::uint32_t>(decoderState.copyFrom) & kRingMask;
    std::int32_t r = 0;

    for (;;) {
        if (copyLeft > 0) {
            std::int32_t n = std::min(copyLeft, count - r);
            CopyMatch(ring, r, copyFrom, n);
            r += n;
            copyLeft -= n;
        }
        if (r == count) break;
        if (blockLeft == 0) cursor = ReadBlockHeader(cursor, blockLeft);
        --blockLeft;
        std::uint32_t symbol = NextMainSymbol(cursor, packed);
        if (symbol < 256) {
            ring[r++] = static_cast<std::uint8_t>(symbol);
            if (r == count) break;
            continue;
        }
        copyLeft = static_cast<std::int32_t>(symbol) - (256 - kMinMatch);
        copyFrom = (static_cast<std::uint32_t>(r) - NextOffset(cursor) - 1) & kRingMask;
    }

    cursor.Store();
    decoderState.blockLeft = blockLeft;
    decoderState.copyLeft = copyLeft;
    decoderState.copyFrom = static_cast<std::int32_t>(copyFrom);
}

void ReleaseDecodeTable() {
    HeapRelease(decoderState.symbolTable);
    decoderState.symbolTable = nullptr;
}

}  // namespace kq
