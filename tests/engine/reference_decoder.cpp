// reference_decoder.cpp -- the plain decoder of the block format that the engine's is compared with
#include "tests/engine/reference_decoder.h"

#include <algorithm>
#include <cstring>

#include "engine/common/code_tables.h"
#include "engine/common/crc.h"
#include "engine/common/stream_cipher.h"

namespace kq::test {
namespace {

constexpr std::int32_t kMainTableBits = 12;
constexpr std::int32_t kAuxTableBits = 8;
constexpr std::int32_t kMainTableSize = 1 << kMainTableBits;
constexpr std::int32_t kAuxTableSize = 1 << kAuxTableBits;
constexpr std::int32_t kMaxCodeLength = 16;
// A three-bit length of 7 goes on in unary; the 32-bit look-ahead holds at
// most 29 more one bits, so a damaged stream cannot count further than this.
constexpr std::uint32_t kLongestUnaryLength = 36;
// Right after the third length-code length a two-bit count of omitted zeros.
constexpr std::int32_t kZeroRunIndex = 3;
constexpr std::int32_t kNoZeroRun = -1;

// The reference's own tables, apart from the engine's.
struct Tables {
    std::uint16_t symbolTable[kMainTableSize];
    std::uint16_t auxTable[kAuxTableSize];
    std::uint8_t symbolLengths[kMainSymbols];
    std::uint8_t auxLengths[kLengthCodeSymbols];
    std::uint16_t treeLeft[kTreeNodes];
    std::uint16_t treeRight[kTreeNodes];
};
Tables tables;

// The 32-bit look-ahead: bitBuffer holds the next 32 bits, pendingByte the
// low pendingBits bits still to come of the last byte fetched.
struct Reader {
    std::uint32_t bitBuffer = 0;
    std::uint32_t pendingByte = 0;
    std::int32_t pendingBits = 0;
    std::uint32_t pastEnd = 0;
    std::uint32_t storedCount = 0;
    std::uint32_t crc = 0xFFFFFFFFu;
    const std::uint8_t *input = nullptr;
    std::size_t fetched = 0;
    bool cipher = false;

    std::uint32_t FetchByte() {
        if (storedCount == 0) {
            ++pastEnd;
            return 0;
        }
        --storedCount;
        std::uint32_t b = input[fetched++];
        crc = CrcStep(crc, b);
        return cipher ? DecipherByte(b) : b;
    }
    // n 0..31.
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
    bool PastStored() const {
        return static_cast<std::uint64_t>(pastEnd) * 8 >
               32 + static_cast<std::uint64_t>(pendingBits);
    }
};
using BitCursor = Reader;

// Follows the overflow tree of a code longer than tableBits, one bit of the
// look-ahead per level.  The builder never makes a path deeper than the
// longest code; should one end on a node all the same, symbol 0 stands in.
std::uint32_t WalkTree(std::uint32_t node, std::uint32_t bits, std::int32_t tableBits,
                       std::uint32_t alphabetSize) {
    std::uint32_t mask = 0x80000000u >> tableBits;
    for (std::int32_t level = tableBits; node >= alphabetSize && level < kMaxCodeLength; ++level) {
        node = (bits & mask) != 0 ? tables.treeRight[node] : tables.treeLeft[node];
        mask >>= 1;
    }
    return node < alphabetSize ? node : 0;
}

// The next symbol of an alphabet, its whole code consumed.
template <std::int32_t tableBits>
std::uint32_t Lookup(BitCursor &cursor, const std::uint16_t *table, std::uint32_t alphabetSize,
                     const std::uint8_t *lengths) {
    std::uint32_t symbol = table[cursor.bitBuffer >> (32 - tableBits)];
    if (symbol >= alphabetSize) [[unlikely]] {
        symbol = WalkTree(symbol, cursor.bitBuffer, tableBits, alphabetSize);
    }
    cursor.Fill(lengths[symbol]);
    return symbol;
}

std::int32_t BuildDecodeTable(std::int32_t alphabetSize, const std::uint8_t *lengths,
                              std::int32_t tableBits, std::uint16_t *table);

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
    std::uint8_t *lengths = tables.auxLengths;
    std::memset(lengths, 0, static_cast<std::size_t>(alphabetSize));
    std::int32_t n = static_cast<std::int32_t>(cursor.Read(countBits));
    if (n == 0) {
        std::uint32_t lone = cursor.Read(countBits);
        // A lone symbol outside the alphabet (damaged data) is taken as 0.
        if (lone >= static_cast<std::uint32_t>(alphabetSize)) lone = 0;
        std::fill_n(tables.auxTable, kAuxTableSize, static_cast<std::uint16_t>(lone));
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
    BuildDecodeTable(alphabetSize, lengths, kAuxTableBits, tables.auxTable);
}

// The main table, sent in length codes.
void ReadSymbolLengths(BitCursor &cursor) {
    std::uint8_t *lengths = tables.symbolLengths;
    std::memset(lengths, 0, kMainSymbols);
    std::int32_t n = static_cast<std::int32_t>(cursor.Read(9));
    if (n == 0) {
        std::uint32_t lone = cursor.Read(9);
        if (lone >= static_cast<std::uint32_t>(kMainSymbols)) lone = 0;  // damaged data
        std::fill_n(tables.symbolTable, kMainTableSize, static_cast<std::uint16_t>(lone));
        return;
    }
    // Counts above 510 and zero runs past symbol 509 (damaged data) only
    // advance i; nothing beyond the alphabet is stored.
    std::int32_t i = 0;
    while (i < n) {
        std::uint32_t code =
            Lookup<kAuxTableBits>(cursor, tables.auxTable, kLengthCodeSymbols, tables.auxLengths);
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
    BuildDecodeTable(kMainSymbols, lengths, kMainTableBits, tables.symbolTable);
}

std::int32_t BuildDecodeTable(std::int32_t alphabetSize, const std::uint8_t *lengths,
                              std::int32_t tableBits, std::uint16_t *table) {
    if (alphabetSize <= 0 || alphabetSize > kMainSymbols || tableBits < 1 ||
        tableBits > kMaxCodeLength) {
        return -1;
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
        return -1;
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
                    if (nextNode >= static_cast<std::uint32_t>(kTreeNodes)) return -1;
                    tables.treeLeft[nextNode] = 0;
                    tables.treeRight[nextNode] = 0;
                    *slot = static_cast<std::uint16_t>(nextNode++);
                }
                slot = (code & mask) != 0 ? &tables.treeRight[*slot] : &tables.treeLeft[*slot];
                code <<= 1;
            }
            *slot = static_cast<std::uint16_t>(ch);
        }
        start[length] = next;
    }
    return 0;
}

}  // namespace

std::vector<ReferenceChunk> ReferenceDecode(const std::vector<std::uint8_t> &stored,
                                            std::uint32_t budget, std::uint32_t plainSize,
                                            bool cipher) {
    Reader reader;
    reader.input = stored.data();
    reader.storedCount = std::min<std::uint32_t>(budget, static_cast<std::uint32_t>(stored.size()));
    reader.cipher = cipher;
    for (int i = 0; i < 4; ++i)
        reader.Fill(8);
    std::vector<std::uint8_t> ring(kWindowSize, 0);
    std::int32_t blockLeft = 0;
    std::int32_t copyLeft = 0;
    std::uint32_t copyFrom = 0;
    std::vector<ReferenceChunk> chunks;
    for (std::uint32_t done = 0; done < plainSize;) {
        std::int32_t count =
            static_cast<std::int32_t>(std::min<std::uint32_t>(plainSize - done, kWindowSize));
        std::int32_t r = 0;
        while (r < count) {
            if (copyLeft > 0) {
                --copyLeft;
                ring[static_cast<std::size_t>(r++)] = ring[copyFrom];
                copyFrom = (copyFrom + 1) & (kWindowSize - 1);
                continue;
            }
            if (blockLeft == 0) {
                blockLeft = static_cast<std::int32_t>(reader.Read(16));
                if (blockLeft == 0) blockLeft = 65536;
                ReadAuxLengths(reader, kLengthCodeSymbols, 5, kZeroRunIndex);
                ReadSymbolLengths(reader);
                ReadAuxLengths(reader, kOffsetClasses, 4, kNoZeroRun);
            }
            --blockLeft;
            std::uint32_t symbol = Lookup<kMainTableBits>(reader, tables.symbolTable, kMainSymbols,
                                                          tables.symbolLengths);
            if (symbol < 256) {
                ring[static_cast<std::size_t>(r++)] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            copyLeft = static_cast<std::int32_t>(symbol) - (256 - kMinMatch);
            std::uint32_t offsetClass =
                Lookup<kAuxTableBits>(reader, tables.auxTable, kOffsetClasses, tables.auxLengths);
            std::uint32_t offset =
                offsetClass == 0 ? 0
                                 : (1u << (offsetClass - 1)) +
                                       reader.Read(static_cast<std::int32_t>(offsetClass - 1));
            copyFrom = (static_cast<std::uint32_t>(r) - offset - 1) & (kWindowSize - 1);
        }
        ReferenceChunk chunk;
        chunk.plain.assign(ring.begin(), ring.begin() + count);
        chunk.crc = reader.crc;
        chunk.storedCount = reader.storedCount;
        chunk.fetched = reader.fetched;
        chunk.pastStored = reader.PastStored();
        chunks.push_back(std::move(chunk));
        done += static_cast<std::uint32_t>(count);
    }
    return chunks;
}

}  // namespace kq::test
