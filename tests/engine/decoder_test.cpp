// decoder_test.cpp -- the block decoder on reference, hand-built and damaged streams
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/common/code_tables.h"
#include "engine/common/crc.h"
#include "engine/common/engine_context.h"
#include "engine/decode/decoder.h"
#include "engine/encode/huffman.h"
#include "kq.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

// Runs the block decoder on known, hand-built and damaged streams and checks its output, its CRC
// and how many stored bytes it takes. Most tests go through DecodeMemory, which drives
// StartDecoding and DecodeChunk by way of the shared Engine() state. For hand-built streams,
// PutBlock turns items into bits with a BitPacker while Expand works out the expected plain bytes
// from the same items, so the decoder is measured against a second reading of the format. The
// damaged streams check limits instead: the input ends early or carries out-of-range values, yet
// the requested size must come out and no more than the stored bytes may be taken.
const std::vector<std::uint8_t> kRunOfA = {0x00, 0x09, 0x28, 0x04, 0x4B, 0xFC, 0x26,
                                           0xEA, 0xB6, 0x0E, 0x40, 0x10, 0x0C};
const std::vector<std::uint8_t> kAbc = {0x00, 0x05, 0x30, 0x09, 0x2B, 0xFD, 0x13,
                                        0x72, 0x93, 0x22, 0x56, 0x05, 0x87, 0xA0};

struct Decoded {
    std::vector<std::uint8_t> plain;
    std::uint32_t crc = 0;      // finished CRC of the bytes read
    std::size_t bytesRead = 0;  // stored bytes taken from the source
};

// Decodes in memory mode, in 4096-byte chunks (the last one shorter).
Decoded DecodeMemory(const std::vector<std::uint8_t> &stored, std::uint32_t size) {
    // The mode lives in the shared engine state, so it is set before StartDecoding and cleared
    // after the last chunk; a later test that decodes through a handle would otherwise inherit it.
    Engine().memoryMode = 1;
    EXPECT_EQ(StartDecoding({.storedCount = static_cast<std::uint32_t>(stored.size()),
                             .memory = stored.data()}),
              KQ_OK);
    Decoded result;
    while (result.plain.size() < size) {
        // A size of 5000 is asked for as 4096 and then 904 bytes. A size of 0 skips the loop,
        // leaving the CRC and input position as StartDecoding set them.
        std::int32_t n =
            static_cast<std::int32_t>(std::min<std::size_t>(4096, size - result.plain.size()));
        const std::uint8_t *chunk = DecodeChunk(nullptr, n);
        result.plain.insert(result.plain.end(), chunk, chunk + n);
        // DecodeChunk leaves the running total to its caller. Progress notes report this total, so
        // it moves only after the chunk is done and the first note carries 0.
        Engine().engineState.plainCount += static_cast<std::uint32_t>(n);
    }
    Engine().memoryMode = 0;
    // The engine holds the CRC in its running, inverted form; the complement is the value
    // kqBufCRC32 gives for the same stored bytes. It covers the stored stream, not the plain
    // output.
    result.crc = ~Engine().engineState.crc;
    // memoryInput points into the caller's vector and advances as bytes are fetched, so the
    // difference from the start is the count taken. It has to be read before another StartDecoding
    // replaces the pointer.
    result.bytesRead = static_cast<std::size_t>(Engine().engineState.memoryInput - stored.data());
    return result;
}

std::vector<std::uint8_t> Repeat(const std::string &text, std::size_t times) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < times; ++i)
        bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TEST(Decoder, ReferenceStreamsInMemory) {
    Decoded a = DecodeMemory(kRunOfA, 2000);
    EXPECT_EQ(a.plain, std::vector<std::uint8_t>(2000, 0x61));
    EXPECT_EQ(a.crc, 0x046E435Bu);
    EXPECT_EQ(a.bytesRead, kRunOfA.size());

    Decoded abc = DecodeMemory(kAbc, 420);
    EXPECT_EQ(abc.plain, Repeat("abc", 140));
    EXPECT_EQ(abc.crc, 0x907DCE0Du);
}

TEST(Decoder, ReferenceStreamsThroughAStreamHandle) {
    test::TempDir dir;
    struct Case {
        const std::vector<std::uint8_t> *stored;
        std::vector<std::uint8_t> plain;
        std::uint32_t crc;
    };
    const Case cases[] = {{&kRunOfA, std::vector<std::uint8_t>(2000, 0x61), 0x046E435Bu},
                          {&kAbc, Repeat("abc", 140), 0x907DCE0Du}};
    for (const Case &c : cases) {
        std::string name = dir.File("stored.bin");
        std::vector<std::uint8_t> file = *c.stored;
        file.push_back(0x5A);  // a byte past the member is never read
        test::WriteFileBytes(name, file);
        std::int32_t handle = kqOpenFile(name.c_str(), KQ_OPEN_READ);
        ASSERT_GE(handle, 0);
        Engine().memoryMode = 0;
        ASSERT_EQ(StartDecoding({.storedCount = static_cast<std::uint32_t>(c.stored->size()),
                                 .stream = handle}),
                  KQ_OK);
        // Both plain sizes, 2000 and 420, fit in one 4096-byte chunk, so a single call yields the
        // entire output.
        const std::uint8_t *chunk = DecodeChunk(nullptr, static_cast<std::int32_t>(c.plain.size()));
        EXPECT_TRUE(std::equal(c.plain.begin(), c.plain.end(), chunk));
        EXPECT_EQ(~Engine().engineState.crc, c.crc);
        // The file is one byte longer than the member, so a position equal to the stored size
        // shows that the decoder's reads stopped at the budget and not at the end of the file.
        EXPECT_EQ(kqTell(handle), static_cast<std::int32_t>(c.stored->size()));
        EXPECT_EQ(kqCloseFile(handle), 0);
    }
}

TEST(Decoder, ReportsProgressOncePerChunk) {
    test::CallbackRecorder recorder;
    DecodeMemory(kAbc, 420);
    // 420 bytes make one chunk and so one note. Its value is the plain count before that chunk,
    // hence 0.
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0].code, KQ_NOTE_EXPANDING);
    EXPECT_EQ(recorder.notes[0].value, 0u);
}

TEST(Decoder, SymbolTableAllocationFailureIsReported) {
    ReleaseDecodeTable();  // an earlier run in this process may have kept one
    test::HeapFaultGuard guard;
    // The baseline is taken after the release, so the table counts as a new block when it is
    // allocated and the later comparisons show whether it was given back.
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseAll();
    EXPECT_EQ(StartDecoding({}), KQ_ERR_NO_MEMORY);
    EXPECT_EQ(Engine().decoderState.symbolTable, nullptr);
    heap_testing::Reset();
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    // The table is kept across runs and released once.
    EXPECT_EQ(StartDecoding({}), KQ_OK);
    // The second StartDecoding must return this same pointer: a new table for each run would
    // change the address or leave an extra live block.
    std::uint16_t *table = Engine().decoderState.symbolTable;
    EXPECT_EQ(StartDecoding({}), KQ_OK);
    EXPECT_EQ(Engine().decoderState.symbolTable, table);
    ReleaseDecodeTable();
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
}

// ---- a small writer of the block format, independent of the encoder --------

class BitPacker {
  public:
    // Appends the low n bits of value, highest first: Put(3, 5) adds 1, 0, 1. With n of 0 it adds
    // nothing, which PutBlock relies on for codes of length 0 and tokens without extra bits.
    void Put(std::int32_t n, std::uint32_t value) {
        for (std::int32_t i = n - 1; i >= 0; --i) {
            accumulator_ = (accumulator_ << 1) | ((value >> i) & 1);
            if (++count_ == 8) {
                bytes_.push_back(static_cast<std::uint8_t>(accumulator_));
                accumulator_ = 0;
                count_ = 0;
            }
        }
    }
    // Fills the last byte with zero bits. The padding goes through Put, which empties the
    // accumulator, so a second call returns the same bytes.
    std::vector<std::uint8_t> Finish() {
        if (count_ != 0) Put(8 - count_, 0);
        return bytes_;
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t accumulator_ = 0;
    std::int32_t count_ = 0;
};

// Literals and match lengths share one alphabet of 510 symbols: 0 to 255 are bytes, 256 to 509 are
// lengths 3 to 256. The offset has meaning only for a match.
struct Item {
    std::uint32_t symbol;  // < 256 literal, else match length + 253
    std::uint32_t offset;  // distance - 1
};
Item Literal(std::uint8_t b) {
    return {b, 0};
}
// Match(3, 1) becomes symbol 256 with offset 0, and Match(256, 4096) becomes symbol 509 with
// offset 4095, the two ends of the range.
Item Match(std::uint32_t length, std::uint32_t distance) {
    return {length + 253, distance - 1};
}

// Gives the number of significant bits in the offset: 0 is class 0, 1 is class 1, 2 and 3 are
// class 2, and 4095 is class 12. Distances up to 4096 therefore need 13 classes.
std::uint32_t OffsetClass(std::uint32_t offset) {
    std::uint32_t c = 0;
    while (offset >> c)
        ++c;
    return c;
}

// A length-code token: code 0..18 and its extra bits.
struct Token {
    std::uint32_t code;
    std::int32_t extraBits;
    std::uint32_t extra;
};

// Turns the main code lengths into tokens: a length k becomes code k + 2, and codes 0 to 2 stand
// for runs of zeros. Trailing zeros are dropped, since PutBlock sends the trimmed count. Lengths
// 2, 0, 0, 0, 0, 1 give code 4, code 1 with extra value 1 (a run of 4), then code 3.
std::vector<Token> LengthTokens(const std::uint8_t *lengths) {
    std::int32_t n = 510;
    while (n > 0 && lengths[n - 1] == 0)
        --n;
    std::vector<Token> tokens;
    for (std::int32_t i = 0; i < n;) {
        std::uint32_t k = lengths[i++];
        if (k != 0) {
            tokens.push_back({k + 2, 0, 0});
            continue;
        }
        // The run starts at 1 because the first zero was already consumed by the i++ above.
        std::uint32_t run = 1;
        while (i < n && lengths[i] == 0)
            ++i, ++run;
        if (run <= 2) {
            for (std::uint32_t r = 0; r < run; ++r)
                tokens.push_back({0, 0, 0});
        } else if (run <= 18) {
            tokens.push_back({1, 4, run - 3});
        } else if (run == 19) {
            // A run of 19 falls between the ranges: code 1 ends at 3 + 15 = 18 and code 2 begins
            // at 20. It is split into a single zero and a run of 18.
            tokens.push_back({0, 0, 0});
            tokens.push_back({1, 4, 15});
        } else {
            // Nine extra bits reach a run of 20 + 511 = 531, more than the 510 lengths there are,
            // so no longer run needs splitting.
            tokens.push_back({2, 9, run - 20});
        }
    }
    return tokens;
}

// Writes the lengths of a small code, preceded by their count without trailing zeros. When
// specialIndex is 3, a two-bit field after the third length tells how many of the next three are
// zero and left out; -1 turns this off, because i is at least 1 at the comparison.
void PutAuxLengths(BitPacker &out, const std::uint8_t *lengths, std::int32_t m,
                   std::int32_t countBits, std::int32_t specialIndex) {
    std::int32_t n = m;
    while (n > 0 && lengths[n - 1] == 0)
        --n;
    out.Put(countBits, static_cast<std::uint32_t>(n));
    for (std::int32_t i = 0; i < n;) {
        std::uint32_t k = lengths[i++];
        if (k <= 6) {
            out.Put(3, k);
        } else {
            // Lengths from 7 up are a row of ones closed by a zero: 7 is 1110 and 8 is 11110. The
            // first three bits are then 111, which no length up to 6 uses.
            out.Put(static_cast<std::int32_t>(k - 3), (1u << (k - 3)) - 2);
        }
        if (i == specialIndex) {
            // Only lengths 3 to 5 can be skipped, so the field is 0 to 3. With lengths[3] and
            // lengths[4] zero and lengths[5] set, i stops at 5 and 2 is written.
            while (i < 6 && lengths[i] == 0)
                ++i;
            out.Put(2, static_cast<std::uint32_t>(i - 3));
        }
    }
}

// Writes one block: symbol count, length code, main code lengths, offset code, then the items. The
// codes must precede the items because the reader needs them to split the bits. Nothing is padded
// here, so the next block continues in the middle of a byte.
void PutBlock(BitPacker &out, const std::vector<Item> &items) {
    // Each array has 2n - 1 entries for an alphabet of n (510, 13 and 19), the number of nodes in
    // a binary tree with n leaves.
    std::vector<std::uint16_t> freq(1019, 0), offsetFreq(25, 0), lengthFreq(37, 0);
    for (const Item &item : items) {
        ++freq[item.symbol];
        if (item.symbol >= 256) ++offsetFreq[OffsetClass(item.offset)];
    }
    std::uint8_t mainLengths[510], auxLengths[19], offsetLengths[13];
    std::uint16_t mainCodes[510], auxCodes[19], offsetCodes[13];
    std::int32_t root = BuildHuffmanTree(510, freq.data(), mainLengths, mainCodes);
    out.Put(16, static_cast<std::uint32_t>(items.size()));
    // A root below 510 is a leaf, meaning the block uses a single symbol. The other branch then
    // sends zero counts followed by the symbol itself in place of a code.
    if (root >= 510) {
        std::vector<Token> tokens = LengthTokens(mainLengths);
        for (const Token &t : tokens)
            ++lengthFreq[t.code];
        std::int32_t r = BuildHuffmanTree(19, lengthFreq.data(), auxLengths, auxCodes);
        if (r >= 19) {
            PutAuxLengths(out, auxLengths, 19, 5, 3);
        } else {
            out.Put(5, 0);
            out.Put(5, static_cast<std::uint32_t>(r));
        }
        std::int32_t n = 510;
        while (n > 0 && mainLengths[n - 1] == 0)
            --n;
        // This count lets the reader stop after the last non-zero length; it takes the remaining
        // main lengths as zero.
        out.Put(9, static_cast<std::uint32_t>(n));
        for (const Token &t : tokens) {
            out.Put(auxLengths[t.code], auxCodes[t.code]);
            out.Put(t.extraBits, t.extra);
        }
    } else {
        out.Put(5, 0);
        out.Put(5, 0);
        out.Put(9, 0);
        out.Put(9, static_cast<std::uint32_t>(root));
    }
    std::int32_t r = BuildHuffmanTree(13, offsetFreq.data(), offsetLengths, offsetCodes);
    if (r >= 13) {
        PutAuxLengths(out, offsetLengths, 13, 4, -1);
    } else {
        out.Put(4, 0);
        out.Put(4, static_cast<std::uint32_t>(r));
    }
    for (const Item &item : items) {
        // A lone symbol has length 0, so this writes no bits and the item exists only in the
        // block's symbol count. The same holds for a lone offset class below.
        out.Put(mainLengths[item.symbol], mainCodes[item.symbol]);
        if (item.symbol < 256) continue;
        std::uint32_t c = OffsetClass(item.offset);
        out.Put(offsetLengths[c], offsetCodes[c]);
        // The class already implies the top bit, so only the bits under it are sent. Distance 1000
        // is offset 999, class 10, followed by nine bits holding 999 - 512 = 487. Classes 0 and 1
        // each name one offset and need none.
        if (c > 1) out.Put(static_cast<std::int32_t>(c - 1), item.offset & ((1u << (c - 1)) - 1));
    }
}

// Replays the items directly, without any bits, to get the expected output. One vector serves all
// blocks, so a match may reach into an earlier block.
std::vector<std::uint8_t> Expand(const std::vector<std::vector<Item>> &blocks) {
    std::vector<std::uint8_t> plain;
    for (const auto &block : blocks) {
        for (const Item &item : block) {
            if (item.symbol < 256) {
                plain.push_back(static_cast<std::uint8_t>(item.symbol));
                continue;
            }
            std::size_t from = plain.size() - item.offset - 1;
            // Copying byte by byte lets a match read what it has just written: after "ab", a match
            // of length 5 at distance 2 gives "ababa".
            for (std::uint32_t k = 0; k < item.symbol - 253; ++k)
                plain.push_back(plain[from + k]);
        }
    }
    return plain;
}

// Packs the blocks back to back, decodes them and compares with Expand. The decoder must also take
// exactly the stored bytes, including the last padded one, and its CRC must match one computed
// over them separately.
void ExpectRoundTrip(const std::vector<std::vector<Item>> &blocks) {
    BitPacker out;
    for (const auto &block : blocks)
        PutBlock(out, block);
    std::vector<std::uint8_t> stored = out.Finish();
    std::vector<std::uint8_t> plain = Expand(blocks);
    Decoded decoded = DecodeMemory(stored, static_cast<std::uint32_t>(plain.size()));
    EXPECT_EQ(decoded.plain, plain);
    EXPECT_EQ(decoded.bytesRead, stored.size());
    EXPECT_EQ(decoded.crc, kqBufCRC32(stored.data(), static_cast<std::int32_t>(stored.size())));
}

TEST(Decoder, HandBuiltBlocks) {
    // The writer reproduces the first reference stream exactly.
    std::vector<Item> run = {Literal('a')};
    // One literal, seven matches of 256 and one of 207 make 1 + 1792 + 207 = 2000 bytes in nine
    // symbols. The frequent match gets a one-bit code and the other two symbols two bits each, so
    // the items take 11 bits; distance 1 is the lone offset class and costs none.
    for (int i = 0; i < 7; ++i)
        run.push_back(Match(256, 1));
    run.push_back(Match(207, 1));
    BitPacker reference;
    PutBlock(reference, run);
    EXPECT_EQ(reference.Finish(), kRunOfA);

    // One symbol only: no bits per symbol.
    ExpectRoundTrip({std::vector<Item>(300, Literal(0x42))});
    // Two literals of length 1: a single length code, no match.
    ExpectRoundTrip({{Literal(0), Literal(1), Literal(1), Literal(0), Literal(1)}});
    // Several blocks, every offset class, long zero runs in the main table.
    std::vector<Item> first, second;
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i)
        first.push_back(Literal(static_cast<std::uint8_t>(random())));
    for (std::uint32_t c = 0; c <= 12; ++c) {
        // The distance picks the lowest offset of class c: class 12 gets distance 2049, offset
        // 2048. The 5000 literals of the first block guarantee that history exists for each of
        // them.
        second.push_back(Match(3 + c * 19, c == 0 ? 1 : (1u << (c - 1)) + 1));
        second.push_back(Literal(static_cast<std::uint8_t>(c * 40)));
    }
    second.push_back(Match(256, 4096));
    ExpectRoundTrip({first, second});
}

TEST(Decoder, CodesLongerThanTheTableWalkTheTree) {
    // Fibonacci frequencies give 16-bit codes to the rarest literals.
    std::vector<Item> items;
    std::uint32_t a = 1, b = 1;
    // The 20 counts 1, 1, 2, 3 up to 6765 add up to 17710 items, which fits the 16-bit symbol
    // count of a single block.
    for (std::uint8_t s = 0; s < 20; ++s) {
        for (std::uint32_t k = 0; k < a; ++k)
            items.push_back(Literal(s));
        std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(items.begin(), items.end(), std::mt19937(3));
    ExpectRoundTrip({items});
}

TEST(Decoder, MatchesAcrossChunksAndTheFullWindow) {
    std::mt19937 random(11);
    std::vector<Item> items;
    // Stopping 6 bytes short of 4096 makes the next match straddle the chunk boundary: 6 of its
    // 200 bytes end the first chunk and 194 begin the second.
    for (int i = 0; i < 4090; ++i)
        items.push_back(Literal(static_cast<std::uint8_t>(random())));
    items.push_back(Match(200, 1000));  // runs from 4090 into the second chunk
    items.push_back(Match(50, 4096));   // the bytes exactly one ring back
    items.push_back(Match(256, 1));     // offset 0 repeats the last byte
    for (int i = 0; i < 3000; ++i)
        items.push_back(Literal(static_cast<std::uint8_t>(random())));
    items.push_back(Match(256, 4096));
    items.push_back(Match(255, 3));
    ExpectRoundTrip({items});
}

TEST(Decoder, StopsAtTheRequestedSizeWithoutReadingAnotherHeader) {
    BitPacker out;
    PutBlock(out, {Literal('x'), Literal('y'), Match(10, 2)});
    std::vector<std::uint8_t> stored = out.Finish();
    // Whatever follows the block is never taken as a header.
    stored.insert(stored.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // Two literals and a match of 10 make exactly 12 bytes, so the request ends together with the
    // block and both counters must be 0.
    Decoded decoded = DecodeMemory(stored, 12);
    EXPECT_EQ(decoded.plain, Repeat("xy", 6));
    EXPECT_EQ(Engine().decoderState.blockLeft, 0);
    EXPECT_EQ(Engine().decoderState.copyLeft, 0);

    // A request that ends inside a match keeps the rest for the next call.
    decoded = DecodeMemory(stored, 7);
    // The two literals and five match bytes fill the request of 7, leaving 5 of the 10 match bytes
    // pending.
    EXPECT_EQ(Engine().decoderState.copyLeft, 5);
}

// ---- damaged data: any input stays inside the arrays and yields the size ---

struct Damaged {
    const char *what;
    void (*write)(BitPacker &);
};

// Puts n aux lengths all given the three-bit value v.
void PutLengths(BitPacker &out, int n, std::uint32_t v) {
    for (int i = 0; i < n; ++i)
        out.Put(3, v);
}

const Damaged kDamaged[] = {
    {"length-code count 31",
     [](BitPacker &o) {
         o.Put(16, 40);
         // The length alphabet has 19 codes, so a count of 31 would run past an array of that
         // size. All 31 lengths are present: 3 before the two-bit skip field and 28 after it.
         o.Put(5, 31);
         PutLengths(o, 3, 5);
         o.Put(2, 0);
         PutLengths(o, 28, 5);
     }},
    {"offset-class count 15 after a lone match symbol",
     [](BitPacker &o) {
         o.Put(16, 40);
         o.Put(5, 0), o.Put(5, 0);
         // Symbol 509 alone makes each item a match of 256, so the offset code, declared with 15
         // lengths for 13 classes, is used at once.
         o.Put(9, 0), o.Put(9, 509);
         o.Put(4, 15);
         PutLengths(o, 15, 4);
     }},
    {"lone symbols outside the alphabets",
     [](BitPacker &o) {
         o.Put(16, 100);
         // The field widths allow more than the alphabets hold: five bits reach 31 against a last
         // code of 18, nine bits 511 against 509, four bits 15 against 12.
         o.Put(5, 0), o.Put(5, 31);
         o.Put(9, 0), o.Put(9, 511);
         o.Put(4, 0), o.Put(4, 15);
     }},
    {"lone match symbol with a lone offset class outside the alphabet",
     [](BitPacker &o) {
         o.Put(16, 100);
         o.Put(5, 0), o.Put(5, 0);
         // Here the main symbol is valid, so decoding really gets to the offset class 14, two past
         // the last one.
         o.Put(9, 0), o.Put(9, 509);
         o.Put(4, 0), o.Put(4, 14);
     }},
    {"zero runs past symbol 509",
     [](BitPacker &o) {
         o.Put(16, 100);
         o.Put(5, 3);  // length codes 0, 1, 2 of lengths 2, 2, 1
         o.Put(3, 2), o.Put(3, 2), o.Put(3, 1), o.Put(2, 0);
         o.Put(9, 511);
         for (int i = 0; i < 3; ++i)
             o.Put(1, 0), o.Put(9, 511);  // code 2: 531 zeros
         o.Put(2, 2), o.Put(4, 15);       // code 0, 1 ...
     }},
    {"unary lengths beyond 16",
     [](BitPacker &o) {
         o.Put(16, 100);
         o.Put(5, 19);
         for (int i = 0; i < 19; ++i)
             o.Put(3, 7), o.Put(29, 0x1FFFFFFF), o.Put(1, 0);
         o.Put(9, 510);
     }},
    {"over-full main code",
     [](BitPacker &o) {
         o.Put(16, 500);
         // The lone length code 3 means length 1 and takes no bits, so all 510 symbols claim
         // one-bit codes although only two such codes exist.
         o.Put(5, 0), o.Put(5, 3);  // every main length 1
         o.Put(9, 510);
         o.Put(4, 2), o.Put(3, 1), o.Put(3, 1);
     }},
    {"incomplete codes: only 16-bit main codes, one 7-bit offset class",
     [](BitPacker &o) {
         o.Put(16, 300);
         o.Put(5, 19);
         PutLengths(o, 3, 0);
         o.Put(2, 0);
         PutLengths(o, 15, 0);
         o.Put(3, 1);  // only length code 18 (length 16), a one-bit code
         o.Put(9, 510);
         // Each zero bit is the one-bit code for length 16. The 510 symbols cover 510 of 65536
         // possible codes, so most bit patterns lead to no symbol.
         for (int i = 0; i < 510; ++i)
             o.Put(1, 0);
         o.Put(4, 13);
         PutLengths(o, 12, 0);
         o.Put(4, 0xE);  // length 7
     }},
    {"only main codes longer than the table, an incomplete set",
     [](BitPacker &o) {
         o.Put(16, 300);
         o.Put(5, 17);
         PutLengths(o, 3, 0);
         o.Put(2, 0);
         PutLengths(o, 13, 0);
         // Length code 16 stands for length 14, and 400 symbols fill only 400 of the 16384 codes
         // of that length.
         o.Put(3, 1);  // only length code 16: length 14
         o.Put(9, 400);
         for (int i = 0; i < 400; ++i)
             o.Put(1, 0);
         o.Put(4, 0), o.Put(4, 0);
     }},
    {"block symbol count 0", [](BitPacker &o) { o.Put(16, 0); }},
    {"nothing at all", [](BitPacker &) {}},
};

TEST(Decoder, DamagedStreamsStayInBoundsAndYieldTheSize) {
    for (const Damaged &d : kDamaged) {
        for (std::uint32_t seed = 0; seed < 8; ++seed) {
            BitPacker out;
            d.write(out);
            std::vector<std::uint8_t> stored = out.Finish();
            // Seed 0 adds no tail, so the stream ends where the damage does; the larger seeds
            // supply up to 448 random bytes to decode as if they belonged to it.
            std::vector<std::uint8_t> tail = test::RandomBytes(64 * seed, seed);
            stored.insert(stored.end(), tail.begin(), tail.end());
            // Sizes from 10000 to 10021 need three chunks, and the decoder must go on delivering
            // after the input runs out: the empty case with seed 0 has no stored bytes at all.
            std::uint32_t size = 10000 + seed * 3;
            Decoded decoded = DecodeMemory(stored, size);
            EXPECT_EQ(decoded.plain.size(), size) << d.what;
            EXPECT_LE(decoded.bytesRead, stored.size()) << d.what;
        }
    }
}

TEST(Decoder, HistoryBeforeTheFirstByteReadsAsZeros) {
    BitPacker out;
    out.Put(16, 10);
    out.Put(5, 0), out.Put(5, 0);
    out.Put(9, 0), out.Put(9, 509);  // every symbol a match of 256
    out.Put(4, 0), out.Put(4, 12);   // offset class 12: 2048 and up
    // The match offsets are at least 2048 when nothing has been produced yet, so they point before
    // the output. The block covers only 10 * 256 = 2560 bytes, so the rest of the 5000 is decoded
    // past the seven stored bytes and must be zeros as well.
    Decoded decoded = DecodeMemory(out.Finish(), 5000);
    EXPECT_EQ(decoded.plain, std::vector<std::uint8_t>(5000, 0));
}

TEST(Decoder, RandomStreamsStayInBoundsAndYieldTheSize) {
    std::mt19937 random(2024);
    for (int round = 0; round < 400; ++round) {
        // At least two bytes are generated because the next step overwrites the first two; 0xFFFF
        // there declares a block of 65535 symbols.
        std::vector<std::uint8_t> stored =
            test::RandomBytes(2 + random() % 300, static_cast<std::uint32_t>(round));
        if (round % 4 == 0) stored[0] = stored[1] = 0xFF;  // large blocks
        std::uint32_t size = 1 + random() % 20000;
        Decoded decoded = DecodeMemory(stored, size);
        ASSERT_EQ(decoded.plain.size(), size);
        ASSERT_LE(decoded.bytesRead, stored.size());
    }
}

TEST(Decoder, TableBuilderRefusesOverFullLengths) {
    std::uint16_t table[256];
    // Three one-bit codes ask for 3 * 128 = 384 of the 256 slots. Even when refused, each entry
    // must be a valid symbol; the array starts uninitialised, so the builder has to write all of
    // it.
    const std::uint8_t overFull[4] = {1, 1, 1, 0};
    EXPECT_FALSE(BuildDecodeTable(4, overFull, 8, table));
    for (std::uint16_t entry : table)
        EXPECT_LT(entry, 4);
    // The shares are 128 + 64 + 32 + 32 = 256 slots, an exact fit. The codes 0, 10, 110 and 111
    // therefore start at 0x00, 0x80, 0xC0 and 0xE0.
    const std::uint8_t complete[4] = {1, 2, 3, 3};
    EXPECT_TRUE(BuildDecodeTable(4, complete, 8, table));
    EXPECT_EQ(table[0x00], 0);
    EXPECT_EQ(table[0x80], 1);
    EXPECT_EQ(table[0xC0], 2);
    EXPECT_EQ(table[0xE0], 3);
    // An incomplete set leaves the unreached slots at symbol 0.
    const std::uint8_t incomplete[4] = {0, 2, 0, 0};
    EXPECT_TRUE(BuildDecodeTable(4, incomplete, 8, table));
    EXPECT_EQ(table[0x00], 1);
    EXPECT_EQ(table[0x40], 0);
    EXPECT_EQ(table[0xFF], 0);
}

}  // namespace
}  // namespace kq
