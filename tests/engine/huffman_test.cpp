// huffman_test.cpp -- code lengths, tie-breaks, the 16-bit limit and agreement with the decoder
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/common/code_tables.h"
#include "engine/decode/decoder.h"
#include "engine/encode/huffman.h"

namespace kq {
namespace {

// Feeds chosen frequency sets to the Huffman builder and checks the root, lengths and codes it
// gives back. Most tests go through Build, which prepares the builder's arrays and returns its
// output as one value. Small alphabets are compared number by number. Deep trees are judged by
// their longest code and by KraftSum, and larger alphabets by decoding their codes again through
// the decoder's own table.
struct Code {
    std::int32_t root = 0;
    std::vector<std::uint8_t> lengths;
    std::vector<std::uint16_t> codes;
};

// The builder stores node frequencies behind the m leaves, so the working array has 2m - 1 slots:
// m leaves and at most m - 1 inner nodes. The input must not be empty, or that size goes negative.
// Lengths and codes start as 0xEE and 0xEEEE, so that an entry the builder leaves alone does not
// pass for a zero.
Code Build(const std::vector<std::uint16_t> &frequencies) {
    std::int32_t m = static_cast<std::int32_t>(frequencies.size());
    std::vector<std::uint16_t> freq(2 * m - 1, 0);
    std::copy(frequencies.begin(), frequencies.end(), freq.begin());
    Code code;
    code.lengths.assign(m, 0xEE);
    code.codes.assign(m, 0xEEEE);
    code.root = BuildHuffmanTree(m, freq.data(), code.lengths.data(), code.codes.data());
    return code;
}

// Counts the share of the 16-bit code space in use: a code of length L covers 2^(16 - L) values.
// Lengths 1, 3, 3, 2 give 32768 + 8192 + 8192 + 16384 = 65536, a complete code. Lengths must not
// exceed 16.
std::uint64_t KraftSum(const std::vector<std::uint8_t> &lengths) {
    std::uint64_t sum = 0;
    for (std::uint8_t length : lengths) {
        if (length != 0) sum += std::uint64_t{1} << (16 - length);
    }
    return sum;
}

TEST(Huffman, FewerThanTwoSymbolsGiveNoCode) {
    Code none = Build(std::vector<std::uint16_t>(13, 0));
    EXPECT_EQ(none.root, 0);
    EXPECT_EQ(none.codes[0], 0);
    for (std::uint8_t length : none.lengths)
        EXPECT_EQ(length, 0);

    std::vector<std::uint16_t> one(510, 0);
    one[300] = 77;
    Code single = Build(one);
    // With one symbol in use no inner node is made: the root is the symbol itself, below the
    // alphabet size, and its length stays 0.
    EXPECT_EQ(single.root, 300);
    EXPECT_EQ(single.codes[300], 0);
    for (std::uint8_t length : single.lengths)
        EXPECT_EQ(length, 0);
}

TEST(Huffman, SmallAlphabetsExactly) {
    struct Case {
        std::vector<std::uint16_t> freq;
        std::vector<std::uint8_t> lengths;
        std::vector<std::uint16_t> codes;
    };
    // Codes follow from the lengths: each length starts at twice the value after the last code of
    // the length before. Lengths 1, 3, 3, 2 give code 0, then (0 + 1) * 2 = 2 for the two-bit
    // code, then (2 + 1) * 2 = 6 and 7 for the three-bit ones.
    const std::vector<Case> cases = {
        // Two symbols of any frequencies: one bit each, the lower symbol 0.
        {{0, 900, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 1}},
        {{5, 0, 5000}, {1, 0, 1}, {0, 0, 1}},
        // Equal frequencies: canonical in symbol order.
        {{3, 3, 3, 3}, {2, 2, 2, 2}, {0, 1, 2, 3}},
        {{2, 1, 1, 2}, {1, 3, 3, 2}, {0, 6, 7, 2}},
        // Lengths are handed out in heap-exit order (0, 4, 1, 3, 2), not by
        // tree depth: symbols 0 and 4 sit at depth 2 but get 3 bits.
        {{1, 1, 1, 1, 1}, {3, 2, 2, 2, 3}, {6, 0, 1, 2, 7}},
        // Decided by the tie-breaks: the left child on equal frequencies,
        // and an entry that stops above an equal child.
        {{1, 1, 1, 1, 2}, {3, 3, 2, 2, 2}, {6, 7, 0, 1, 2}},
    };
    for (const Case &c : cases) {
        Code code = Build(c.freq);
        EXPECT_GE(code.root, static_cast<std::int32_t>(c.freq.size()));
        EXPECT_EQ(code.lengths, c.lengths);
        for (std::size_t i = 0; i < c.freq.size(); ++i) {
            // A symbol of length 0 has no code, so the 0 listed for it is not compared.
            if (c.lengths[i] != 0) {
                EXPECT_EQ(code.codes[i], c.codes[i]) << "symbol " << i;
            }
        }
    }
}

TEST(Huffman, RootCarriesTheTotalFrequency) {
    std::vector<std::uint16_t> frequencies = {10, 0, 3, 7, 1, 0, 22};
    // Calls the builder directly because Build does not return the frequency array, where the sum
    // 10 + 3 + 7 + 1 + 22 = 43 is read at the root.
    std::vector<std::uint16_t> freq(2 * frequencies.size() - 1, 0);
    std::copy(frequencies.begin(), frequencies.end(), freq.begin());
    std::vector<std::uint8_t> lengths(frequencies.size());
    std::vector<std::uint16_t> codes(frequencies.size());
    std::int32_t root = BuildHuffmanTree(7, freq.data(), lengths.data(), codes.data());
    EXPECT_EQ(freq[root], 43);
    EXPECT_EQ(KraftSum(lengths), 1u << 16);
}

TEST(Huffman, DeepTreesAreLimitedTo16BitsWithExactKraftSum) {
    // Fibonacci frequencies make the tree a chain, so 18 symbols would need 17 bits, the first
    // count past the limit. The 24th number, 46368, still fits 16 bits; a 25th would not.
    for (std::size_t symbols : {18u, 20u, 24u}) {
        std::vector<std::uint16_t> freq(symbols);
        std::uint32_t a = 1, b = 1;
        for (std::size_t i = 0; i < symbols; ++i) {
            freq[symbols - 1 - i] = static_cast<std::uint16_t>(a);  // rarest at the top
            std::uint32_t next = a + b;
            a = b;
            b = next;
        }
        Code code = Build(freq);
        std::uint8_t longest = 0;
        for (std::uint8_t length : code.lengths) {
            EXPECT_GE(length, 1);
            longest = std::max(longest, length);
        }
        EXPECT_EQ(longest, 16) << symbols;
        EXPECT_EQ(KraftSum(code.lengths), 1u << 16) << symbols;
        // The rarest symbols hold the 16-bit codes, and no rarer symbol has
        // a shorter code than a more frequent one.
        EXPECT_EQ(code.lengths[symbols - 1], 16);
        EXPECT_EQ(code.lengths[symbols - 2], 16);
        for (std::size_t i = 1; i < symbols; ++i) {
            // The two rarest symbols both have frequency 1, and equal neighbours are not compared.
            if (freq[i] < freq[i - 1]) {
                EXPECT_GE(code.lengths[i], code.lengths[i - 1]);
            }
        }
    }
}

// Decodes code with the decoder's table builder: every symbol's own code,
// left-aligned in the look-ahead, must come back as that symbol.
void ExpectDecoderReadsBack(const Code &code, std::int32_t tableBits) {
    std::int32_t m = static_cast<std::int32_t>(code.lengths.size());
    std::vector<std::uint16_t> table(std::size_t{1} << tableBits, 0xFFFF);
    ASSERT_TRUE(BuildDecodeTable(m, code.lengths.data(), tableBits, table.data()));
    for (std::int32_t s = 0; s < m; ++s) {
        std::uint32_t length = code.lengths[s];
        // Besides having no code, a zero length would make the shift below 32 bits wide, which is
        // undefined.
        if (length == 0) continue;
        // Code 6 of length 3 becomes 0xC0000000, and an 8-bit table is then read at slot 0xC0.
        std::uint32_t bits = static_cast<std::uint32_t>(code.codes[s]) << (32 - length);
        std::uint32_t j = table[bits >> (32 - tableBits)];
        std::uint32_t mask = 0x80000000u >> tableBits;
        // Entries from m up are tree nodes. The mask starts at the first bit after the table index
        // and moves down one bit per level; the guard ends the walk after 16 steps.
        for (int guard = 0; j >= static_cast<std::uint32_t>(m) && guard < 16; ++guard) {
            j = (bits & mask) ? Engine().codeTables.treeRight[j] : Engine().codeTables.treeLeft[j];
            mask >>= 1;
        }
        EXPECT_EQ(j, static_cast<std::uint32_t>(s)) << "length " << length;
    }
}

TEST(Huffman, CodesReadBackThroughTheDecodeTable) {
    // Main alphabet with codes longer than the 12 table bits.
    std::vector<std::uint16_t> main(510, 0);
    std::uint32_t a = 1, b = 2;
    for (int i = 0; i < 22; ++i) {
        main[i * 23] = static_cast<std::uint16_t>(a);
        std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    // Overwrites four of the values spread above (symbols 322, 345, 368 and 391) and adds many
    // rare symbols with frequencies 1 to 7.
    for (int i = 300; i < 400; ++i)
        main[i] = static_cast<std::uint16_t>(1 + i % 7);
    ExpectDecoderReadsBack(Build(main), 12);

    // Equal frequencies give 8 or 9 bits, so the 12-bit table resolves every symbol without a tree
    // walk.
    std::vector<std::uint16_t> flat(510, 9);
    ExpectDecoderReadsBack(Build(flat), 12);

    std::vector<std::uint16_t> lengthCodes = {40, 3, 1, 1, 0, 0, 0, 5, 9, 1,
                                              1,  1, 1, 1, 1, 1, 1, 1, 1};
    ExpectDecoderReadsBack(Build(lengthCodes), 8);
    // A chain of 13 symbols reaches 12 bits, so its longest codes go up to four levels past the
    // 8-bit table.
    std::vector<std::uint16_t> fibonacci(13);
    a = 1, b = 1;
    for (auto &f : fibonacci) {
        f = static_cast<std::uint16_t>(a);
        std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    ExpectDecoderReadsBack(Build(fibonacci), 8);
}

TEST(Huffman, RepeatedCallsAreIndependent) {
    std::vector<std::uint16_t> freq = {4, 1, 1, 9, 2, 0, 0, 3};
    Code first = Build(freq);
    // A larger alphabet in between overwrites whatever the builder keeps between calls. Whole
    // vectors can be compared, unused symbols included, because Build fills them the same way each
    // time.
    Build(std::vector<std::uint16_t>(510, 1));
    Code again = Build(freq);
    EXPECT_EQ(first.lengths, again.lengths);
    EXPECT_EQ(first.codes, again.codes);
}

}  // namespace
}  // namespace kq
