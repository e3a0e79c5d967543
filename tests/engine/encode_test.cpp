// encode_test.cpp -- the match finder and encode loop: reference streams, round trips, failures
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/common/byte_io.h"
#include "engine/common/engine_context.h"
#include "engine/decode/decoder.h"
#include "engine/encode/block_encoder.h"
#include "engine/encode/encode_loop.h"
#include "engine/encode/match_finder.h"
#include "kq.h"
#include "tests/engine/encode/match_finder_fixture.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Outcome of one memory-mode run. result is the error code alone: data that does not pack still
// gives KQ_OK and is marked by unpackable.
struct Encoded {
    std::int16_t result = 0;
    bool unpackable = false;
    Bytes stored;
    std::uint32_t crc = 0;  // finished CRC-32 of the stored bytes
};

// Memory-mode runs with a dictionary of their own, as buffer mode has.
class MemoryEncode : public test::DictionaryTest {
  protected:
    static Encoded Encode(const Bytes &input) {
        Encoded out;
        Bytes sink(input.size() + 1, 0xEE);
        Engine().engineState.unpackable = 0;
        out.result =
            EncodeMemory(input.data(), sink.data(), static_cast<std::uint32_t>(input.size()));
        out.unpackable = Engine().engineState.unpackable != 0;
        EXPECT_LE(Engine().engineState.storedCount, input.size());
        EXPECT_EQ(sink[input.size()], 0xEE) << "wrote past the output limit";
        sink.resize(Engine().engineState.storedCount);
        out.stored = sink;
        out.crc = ~Engine().engineState.crc;
        return out;
    }

    static Bytes Decode(const Bytes &stored, std::size_t plainLength) {
        EXPECT_EQ(StartDecoding({.storedCount = static_cast<std::uint32_t>(stored.size()),
                                 .memory = stored.data()}),
                  KQ_OK);
        MemberBlock scratch{};
        Bytes plain;
        while (plain.size() < plainLength) {
            auto n =
                static_cast<std::int32_t>(std::min<std::size_t>(4096, plainLength - plain.size()));
            const std::uint8_t *chunk = DecodeChunk(&scratch, n);
            plain.insert(plain.end(), chunk, chunk + n);
            Engine().engineState.plainCount += static_cast<std::uint32_t>(n);
        }
        return plain;
    }

    // Compresses, expands and compares; returns the stored size (the input
    // size when it did not pack).
    static std::size_t RoundTrip(const Bytes &input) {
        Encoded e = Encode(input);
        EXPECT_EQ(e.result, KQ_OK);
        // An unpackable run has no complete stream to expand, so decoding is skipped and the input
        // size is returned as the size it would take unpacked.
        if (e.unpackable) return input.size();
        EXPECT_TRUE(Decode(e.stored, input.size()) == input) << "round trip of " << input.size();
        return e.stored.size();
    }
};

Bytes Repeat(const std::string &unit, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

TEST_F(MemoryEncode, ReferenceStreams) {
    struct Case {
        Bytes input;
        Bytes stored;
        std::uint32_t crc;
    } cases[] = {
        {Bytes(2000, 0x61),
         {0x00, 0x09, 0x28, 0x04, 0x4B, 0xFC, 0x26, 0xEA, 0xB6, 0x0E, 0x40, 0x10, 0x0C},
         0x046E435Bu},
        {Repeat("abc", 140),
         {0x00, 0x05, 0x30, 0x09, 0x2B, 0xFD, 0x13, 0x72, 0x93, 0x22, 0x56, 0x05, 0x87, 0xA0},
         0x907DCE0Du},
    };
    for (const Case &c : cases) {
        // Encoding must give these exact bytes, not merely something that expands correctly. A
        // change in match choice or code construction fails here even if the round trips still
        // pass.
        Encoded e = Encode(c.input);
        ASSERT_EQ(e.result, KQ_OK);
        EXPECT_FALSE(e.unpackable);
        EXPECT_EQ(e.stored, c.stored);
        EXPECT_EQ(e.crc, c.crc);
        EXPECT_EQ(Decode(c.stored, c.input.size()), c.input);
    }
}

// Random letters from a small set: short matches are frequent and long ones rare, and the output
// depends on the seed alone.
Bytes SmallAlphabet(std::size_t count, std::uint32_t seed, std::uint32_t symbols) {
    Bytes out = test::RandomBytes(count, seed);
    for (auto &b : out)
        b = static_cast<std::uint8_t>('a' + b % symbols);
    return out;
}

// A sequence over k letters in which no n-byte string occurs twice: it
// gives the encoder nothing but literals.
Bytes DeBruijn(std::uint32_t k, std::uint32_t n) {
    Bytes out;
    std::vector<std::uint32_t> a(k * n, 0);
    // The recursion builds words in a in alphabetical order, where p is the length of the prefix
    // that the word repeats. The lambda receives itself as an argument because it cannot name
    // itself in its own body.
    auto step = [&](auto &self, std::uint32_t t, std::uint32_t p) -> void {
        if (t > n) {
            // A word is written when its period p divides n, and then just one period of it. This
            // is what joins the words into a sequence without repeated n-letter strings: for k = 2
            // and n = 3 they are A, AAB, ABB and B.
            if (n % p == 0) {
                for (std::uint32_t j = 1; j <= p; ++j)
                    out.push_back(static_cast<std::uint8_t>('A' + a[j]));
            }
            return;
        }
        // First the prefix is repeated, which leaves the period at p. The larger letters tried
        // next break the repetition, so the period becomes t.
        a[t] = a[t - p];
        self(self, t + 1, p);
        for (std::uint32_t j = a[t - p] + 1; j < k; ++j) {
            a[t] = j;
            self(self, t + 1, t);
        }
    };
    step(step, 1, 1);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Every mechanism of the loop: tiny inputs, runs, text, noise, window slides
// (4352 is the first read, 8192 the second slide), block flushes, long and
// minimal matches, matches at the largest distance.
TEST_F(MemoryEncode, RoundTrips) {
    Bytes alice = test::FixtureFile("canterbury/alice29.txt");
    ASSERT_FALSE(alice.empty());
    Bytes noise4k = test::RandomBytes(4096, 7);
    // One byte less gives a period of 4095, the largest distance the trie can reach. The two
    // periodic noise cases differ in this byte alone, yet one packs and the other does not.
    Bytes noise4095(noise4k.begin(), noise4k.end() - 1);
    struct Case {
        const char *name;
        Bytes input;
        bool packs;
    } cases[] = {
        {"one byte", Bytes{0x41}, false},
        {"nine a", Bytes(9, 'a'), false},
        {"run 300", Bytes(300, 0), true},
        {"run 4352", Bytes(4352, 'x'), true},
        {"run 100000", Bytes(100000, 0xFF), true},
        {"text 4352", Bytes(alice.begin(), alice.begin() + 4352), true},
        {"text 4353", Bytes(alice.begin(), alice.begin() + 4353), true},
        {"text 8192", Bytes(alice.begin(), alice.begin() + 8192), true},
        {"text 8193", Bytes(alice.begin(), alice.begin() + 8193), true},
        {"alice", alice, true},
        {"four letters 100k", SmallAlphabet(100000, 3, 4), true},
        {"two letters 60k", SmallAlphabet(60000, 4, 2), true},
        {"noise", test::RandomBytes(20000, 5), false},
        // The trie holds the 4095 strings before the current one, so a
        // repeat 4096 bytes back is out of its reach.
        {"noise period 4096", Concat({noise4k, noise4k, noise4k}), false},
        {"text then noise",
         Concat({Bytes(alice.begin(), alice.begin() + 30000), test::RandomBytes(3000, 9)}), true},
        {"abc repeated", Repeat("abc", 5000), true},
        {"17576 literals: a block flush", DeBruijn(26, 3), true},
        {"period 257", Repeat(std::string(alice.begin(), alice.begin() + 257), 40), true},
        {"noise period 4095", Concat({noise4095, noise4095, noise4095}), true},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t stored = RoundTrip(c.input);
        if (c.packs) {
            // RoundTrip returns the input size for data that did not pack, so the two branches
            // tell the verdicts apart by the size alone.
            EXPECT_LT(stored, c.input.size());
        } else {
            EXPECT_EQ(stored, c.input.size());
        }
    }
}

TEST_F(MemoryEncode, LargeCorpusFilesRoundTrip) {
    // These files are not needed for a normal run: without the corpus the test is skipped instead
    // of failing.
    KQ_SKIP_WITHOUT_CORPUS();
    for (const char *name : {"large/bible.txt", "silesia/x-ray", "canterbury/kennedy.xls"}) {
        SCOPED_TRACE(name);
        Bytes input = test::CorpusFile(name);
        ASSERT_FALSE(input.empty());
        EXPECT_LT(RoundTrip(input), input.size());
    }
}

// The output limit: a stream whose last byte reaches the input size still
// counts as packed.
TEST_F(MemoryEncode, OutputLimitBoundary) {
    // Ten equal bytes pack to exactly ten, which still counts as packed. Nine do not fit into
    // nine, so the limit lies between these two inputs.
    Encoded ten = Encode(Bytes(10, 'a'));
    EXPECT_FALSE(ten.unpackable);
    EXPECT_EQ(ten.stored.size(), 10u);
    EXPECT_EQ(Decode(ten.stored, 10), Bytes(10, 'a'));
    EXPECT_TRUE(Encode(Bytes(9, 'a')).unpackable);
    // Empty input is not an error: the result is KQ_OK, the data counts as unpackable and no byte
    // is stored.
    Encoded empty = Encode(Bytes{});
    EXPECT_EQ(empty.result, KQ_OK);
    EXPECT_TRUE(empty.unpackable);
    EXPECT_TRUE(empty.stored.empty());
}

// The window starts zeroed in every run, so leftovers of an earlier run
// never change the output.
TEST_F(MemoryEncode, OutputDependsOnTheInputAlone) {
    Bytes alice = test::FixtureFile("canterbury/alice29.txt");
    ASSERT_GE(alice.size(), 13000u);
    Bytes tail(alice.begin(), alice.begin() + 700);
    // The 700 bytes are encoded once before and once after runs on noise and on longer text. Those
    // runs use the same dictionary, which the fixture allocates once per test, so anything they
    // left in it would show as a different stream.
    Bytes first = Encode(tail).stored;
    Encode(test::RandomBytes(9000, 1));
    Encode(Bytes(alice.begin(), alice.begin() + 6000));
    EXPECT_EQ(Encode(tail).stored, first);
}

// Steps the match finder over data and checks every match, clamped to the
// data, against a brute-force search of the last 4095 positions: it must be
// real, within the window and no shorter than the longest.
void CheckMatches(const Bytes &data) {
    Dictionary &d = Engine().dictionary;
    Engine().engineState.memoryInput = data.data();
    Engine().engineState.memoryInputLeft = static_cast<std::uint32_t>(data.size());
    Engine().engineState.plainCount = 0;
    ResetDictionary();
    std::memset(d.window, 0, kWindowBytes);
    std::uint32_t n = SourceBlock(-1, d.window + 4096, 4352);
    d.lookahead = static_cast<std::int32_t>(n);
    d.matchLen = 0;
    d.curPos = 4096;
    InsertString();
    for (std::size_t at = 0; at < data.size(); ++at) {
        std::int32_t len = std::min(d.matchLen, d.lookahead);
        std::size_t best = 0;
        for (std::size_t dist = 1; dist <= std::min<std::size_t>(at, 4095); ++dist) {
            std::size_t k = 0;
            while (k < 256 && at + k < data.size() && data[at + k] == data[at - dist + k])
                ++k;
            best = std::max(best, k);
        }
        if (len >= 3) {
            std::int32_t dist = d.curPos - d.matchPos;
            ASSERT_GE(dist, 1) << "at " << at;
            ASSERT_LE(dist, 4096) << "at " << at;
            ASSERT_GE(at, static_cast<std::size_t>(dist)) << "at " << at;
            for (std::int32_t k = 0; k < len; ++k) {
                ASSERT_EQ(data[at + k], data[at - dist + k]) << "at " << at << " byte " << k;
            }
        }
        if (best >= 3) {
            ASSERT_GE(static_cast<std::size_t>(len), best) << "at " << at;
        }
        Advance();
    }
}

TEST_F(MemoryEncode, MatchFinderFindsTheLongestRealMatch) {
    Bytes alice = test::FixtureFile("canterbury/alice29.txt");
    ASSERT_GE(alice.size(), 13000u);
    Bytes noise = test::RandomBytes(4096, 11);
    CheckMatches(Bytes(alice.begin() + 1000, alice.begin() + 13000));
    CheckMatches(SmallAlphabet(12000, 21, 3));
    // The second noise block lies 4696 bytes after the first, beyond the window, so its old
    // strings must be gone by then. The runs and the repeated pair produce matches of the full
    // length that overlap themselves.
    CheckMatches(Concat({Bytes(700, 'q'), noise, Bytes(600, 'q'), noise, Repeat("ab", 2000)}));
}

struct Item {
    std::uint32_t symbol;
    std::uint32_t offset;
};

// The cast to an unsigned byte keeps characters above 127 out of the match symbols where char is
// signed.
Item Lit(char c) {
    return {static_cast<std::uint8_t>(c), 0};
}
// Takes the offset, which is the distance less one: Match(5, 6) copies five bytes from seven back.
Item Match(std::uint32_t length, std::uint32_t offset) {
    return {length + 253, offset};
}

// The lazy rule and the offsets, item by item: the loop's output must be
// the block encoder's output for exactly these items.
TEST_F(MemoryEncode, LazyChoiceAndMinimalMatch) {
    std::string text = "abcbcdefQabcdefmnoXmnoY";
    Bytes input = Concat({Bytes(text.begin(), text.end()), Bytes(3000, 'z')});
    std::vector<Item> items;
    for (char c : std::string("abcbcdefQ"))
        items.push_back(Lit(c));
    // "abc" at 9 matches 3 bytes, "bcdef" at 10 matches 5: 'a' goes alone.
    items.push_back(Lit('a'));
    items.push_back(Match(5, 6));
    for (char c : std::string("mnoX"))
        items.push_back(Lit(c));
    items.push_back(Match(3, 3));  // "mno": the shortest match sent
    items.push_back(Lit('Y'));
    items.push_back(Lit('z'));
    for (int i = 0; i < 11; ++i)
        items.push_back(Match(256, 0));
    items.push_back(Match(183, 0));

    Bytes expected(input.size());
    Engine().engineState.memoryOutput = expected.data();
    Engine().engineState.storedCount = 0;
    Engine().engineState.plainCount = static_cast<std::uint32_t>(input.size());
    Engine().engineState.unpackable = 0;
    ASSERT_EQ(StartBlockEncoder(), KQ_OK);
    for (const Item &item : items)
        AddItem(item.symbol, item.offset);
    FinishBlockEncoder();
    ASSERT_EQ(Engine().engineState.unpackable, 0);
    expected.resize(Engine().engineState.storedCount);

    Encoded e = Encode(input);
    EXPECT_EQ(e.stored, expected);
    EXPECT_EQ(Decode(e.stored, input.size()), input);
}

TEST_F(MemoryEncode, ProgressEvery1024Items) {
    test::CallbackRecorder recorder;
    Encode(Bytes(2000, 'a'));  // nine items: no notification
    EXPECT_TRUE(recorder.notes.empty());
    // 16 letters in strings of 3 give 4096 literals, and so 4096 / 1024 = 4 notes. Each carries
    // the full input size of 4096 and not a running count.
    Bytes input = DeBruijn(16, 3);  // 4096 literals
    ASSERT_FALSE(Encode(input).unpackable);
    ASSERT_EQ(recorder.notes.size(), 4u);
    for (const auto &note : recorder.notes) {
        EXPECT_EQ(note.code, KQ_NOTE_COMPRESSING);
        EXPECT_EQ(note.value, 4096u);
    }
}

TEST_F(MemoryEncode, NoItemBufferIsOutOfMemory) {
    test::HeapFaultGuard guard;
    std::uint64_t live = heap_testing::LiveBlocks();
    Bytes input(5000, 'a');
    Bytes sink(5000, 0xEE);
    heap_testing::RefuseAll();
    Engine().engineState.unpackable = 0;
    EXPECT_EQ(EncodeMemory(input.data(), sink.data(), 5000), KQ_ERR_NO_MEMORY);
    heap_testing::Reset();
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    EXPECT_EQ(Engine().engineState.storedCount, 0u);
    EXPECT_EQ(sink, Bytes(5000, 0xEE));
    EXPECT_TRUE(DictionaryAllocated());  // buffer mode's dictionary stays
}

// EncodeStream between two files.
class StreamEncode : public ::testing::Test {
  protected:
    test::TempDir dir;
    MemberBlock member{};
    void SetUp() override { ASSERT_EQ(kqInit(), KQ_OK); }
    void TearDown() override { kqCleanup(); }

    // faults, when given, is called right before the run.
    std::int16_t Run(const Bytes &input, Bytes *stored, void (*faults)() = nullptr) {
        test::WriteFileBytes(dir.File("in"), input);
        std::int32_t in = kqOpenFile(dir.File("in").c_str(), KQ_OPEN_READ);
        std::int32_t out = kqOpenFile(dir.File("out").c_str(), KQ_OPEN_WRITE);
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        Engine().engineState.unpackable = 0;
        if (faults != nullptr) faults();
        std::int16_t result = EncodeStream(&member, in, out);
        heap_testing::Reset();
        kqCloseFile(in);
        kqCloseFile(out);
        *stored = test::ReadFileBytes(dir.File("out"));
        return result;
    }
};

TEST_F(StreamEncode, ReferenceStreams) {
    Bytes stored;
    ASSERT_EQ(Run(Bytes(2000, 0x61), &stored), KQ_OK);
    EXPECT_EQ(stored, (Bytes{0x00, 0x09, 0x28, 0x04, 0x4B, 0xFC, 0x26, 0xEA, 0xB6, 0x0E, 0x40, 0x10,
                             0x0C}));
    EXPECT_EQ(member.compressedSize, 13u);
    EXPECT_EQ(member.uncompressedSize, 2000u);
    EXPECT_EQ(member.storedCrc, 0x046E435Bu);
    EXPECT_TRUE(DictionaryAllocated());  // kept for the next member

    ASSERT_EQ(Run(Repeat("abc", 140), &stored), KQ_OK);
    EXPECT_EQ(stored, (Bytes{0x00, 0x05, 0x30, 0x09, 0x2B, 0xFD, 0x13, 0x72, 0x93, 0x22, 0x56, 0x05,
                             0x87, 0xA0}));
    EXPECT_EQ(member.storedCrc, 0x907DCE0Du);
    EXPECT_EQ(member.uncompressedSize, 420u);
}

TEST_F(StreamEncode, SameBitsAsMemoryMode) {
    Bytes alice = test::FixtureFile("canterbury/alice29.txt");
    ASSERT_FALSE(alice.empty());
    Bytes stored;
    ASSERT_EQ(Run(alice, &stored), KQ_OK);
    EXPECT_EQ(member.compressedSize, stored.size());
    EXPECT_EQ(member.uncompressedSize, alice.size());
    EXPECT_EQ(member.storedCrc,
              kqBufCRC32(stored.data(), static_cast<std::int32_t>(stored.size())));

    ASSERT_EQ(AllocDictionary(), KQ_OK);
    Engine().memoryMode = 1;
    Bytes sink(alice.size());
    Engine().engineState.unpackable = 0;
    ASSERT_EQ(EncodeMemory(alice.data(), sink.data(), static_cast<std::uint32_t>(alice.size())),
              KQ_OK);
    sink.resize(Engine().engineState.storedCount);
    Engine().memoryMode = 0;
    FreeDictionary();
    EXPECT_EQ(sink, stored);
}

// Memory mode sends a block's codes four bytes at a time while four more
// fit under the output limit, the stream byte by byte: around the limit,
// where data barely packs or barely fails to, both write the same bytes,
// stop at the same count and agree on the verdict.
TEST_F(StreamEncode, OutputLimitSameInBothModes) {
    std::size_t packed = 0;
    std::size_t refused = 0;
    for (std::uint32_t letters : {40u, 100u, 200u}) {
        for (std::size_t size = 20; size < 700; size += 13) {
            SCOPED_TRACE(std::to_string(letters) + " letters, " + std::to_string(size) + " bytes");
            Bytes input = test::RandomBytes(size, static_cast<std::uint32_t>(size * letters));
            for (auto &b : input)
                b = static_cast<std::uint8_t>(b % letters);
            Bytes stored;
            ASSERT_EQ(Run(input, &stored), KQ_OK);
            const bool streamUnpackable = Engine().engineState.unpackable != 0;
            const std::uint32_t streamCrc = ~Engine().engineState.crc;

            ASSERT_EQ(AllocDictionary(), KQ_OK);
            Engine().memoryMode = 1;
            Bytes sink(size + 8, 0xEE);
            Engine().engineState.unpackable = 0;
            ASSERT_EQ(EncodeMemory(input.data(), sink.data(), static_cast<std::uint32_t>(size)),
                      KQ_OK);
            Engine().memoryMode = 0;
            FreeDictionary();
            EXPECT_EQ(Engine().engineState.unpackable != 0, streamUnpackable);
            EXPECT_EQ(~Engine().engineState.crc, streamCrc);
            ASSERT_EQ(Engine().engineState.storedCount, stored.size());
            EXPECT_TRUE(std::equal(stored.begin(), stored.end(), sink.begin()));
            EXPECT_EQ(sink[stored.size()], 0xEE) << "wrote past the output limit";
            ++(streamUnpackable ? refused : packed);
        }
    }
    // The sweep crosses the limit both ways.
    EXPECT_GT(packed, 10u);
    EXPECT_GT(refused, 10u);
}

TEST_F(StreamEncode, EmptyInputIsUnpackable) {
    Bytes stored;
    member.uncompressedSize = 77;
    ASSERT_EQ(Run(Bytes{}, &stored), KQ_OK);
    EXPECT_EQ(Engine().engineState.unpackable, 1);
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(member.compressedSize, 0u);
    EXPECT_EQ(member.uncompressedSize, 77u);  // not recorded
}

// Cancels through the member block and not through the return value, which stays 0. The encoder
// has to look at the cancel field after the callback returns.
std::int16_t CancelAtOnce(MemberBlock *block, std::int32_t, std::uint32_t) {
    block->cancel = KQ_CANCEL;
    return 0;
}

TEST_F(StreamEncode, ProgressAndCancel) {
    test::CallbackRecorder recorder;
    Bytes input = test::RandomBytes(20000, 3);
    for (auto &b : input)
        b &= 0x0F;
    Bytes stored;
    ASSERT_EQ(Run(input, &stored), KQ_OK);
    // Items are mostly literals: one notification per 2048 of them.
    EXPECT_GE(recorder.notes.size(), 2u);
    EXPECT_LE(recorder.notes.size(), 20000u / 2048);

    recorder.notes.clear();
    recorder.hook = CancelAtOnce;
    EXPECT_EQ(Run(input, &stored), KQ_ERR_CANCELLED);
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_TRUE(DictionaryAllocated());
    // The run ends with a proper final block of the first 2048 items.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored[0] << 8 | stored[1], 2048);
}

TEST_F(StreamEncode, OutOfMemoryLeavesNothingBehind) {
    test::HeapFaultGuard guard;
    Bytes input(5000, 'q');
    Bytes stored;
    std::uint64_t live = heap_testing::LiveBlocks();
    // The dictionary.
    EXPECT_EQ(Run(input, &stored, [] { heap_testing::RefuseAtOrAbove(20000); }), KQ_ERR_NO_MEMORY);
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(heap_testing::LiveBlocks(), live);

    // The dictionary is there but no item buffer can be had.
    ASSERT_EQ(AllocDictionary(), KQ_OK);
    EXPECT_EQ(Run(input, &stored, [] { heap_testing::RefuseAll(); }), KQ_ERR_NO_MEMORY);
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(DictionaryAllocated());
    EXPECT_EQ(heap_testing::LiveBlocks(), live + 1);
    kqCleanup();
    EXPECT_FALSE(DictionaryAllocated());
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
}

// The dictionary kept from one member to the next is reset to what a fresh
// one holds: every input gives the same bits after any other input (one that
// stops short, fills the window, slides it, repeats whole 256-byte strings,
// or is cancelled or refused midway) as on a fresh dictionary.
TEST_F(StreamEncode, AKeptDictionaryGivesTheBitsOfAFreshOne) {
    Bytes text = test::FixtureFile("canterbury/alice29.txt");
    Bytes random = test::RandomBytes(9000, 7);
    for (auto &b : random)
        b &= 0x07;
    const std::vector<Bytes> inputs = {
        Bytes{'a'},
        Bytes(text.begin(), text.begin() + 700),
        Bytes(text.begin(), text.begin() + 4095),
        Bytes(text.begin(), text.begin() + 4097),
        Bytes(text.begin(), text.begin() + 13000),
        random,
        Bytes(3000, 'z'),
        Repeat("0123456789", 1200),
    };
    std::vector<Bytes> fresh;
    for (const Bytes &input : inputs) {
        FreeDictionary();
        Bytes stored;
        ASSERT_EQ(Run(input, &stored), KQ_OK);
        fresh.push_back(stored);
    }
    for (std::size_t before = 0; before < inputs.size(); ++before) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            FreeDictionary();
            Bytes stored;
            ASSERT_EQ(Run(inputs[before], &stored), KQ_OK);
            ASSERT_EQ(Run(inputs[i], &stored), KQ_OK);
            ASSERT_EQ(stored, fresh[i]) << "input " << i << " after input " << before;
            ASSERT_EQ(Run(inputs[i], &stored), KQ_OK);
            ASSERT_EQ(stored, fresh[i]) << "input " << i << " twice";
        }
    }
    // A run that ends early (a cancel, an unpackable output) leaves no more
    // behind than one that ends at the end of its input.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        FreeDictionary();
        Bytes stored;
        {
            test::CallbackRecorder recorder;
            recorder.hook = CancelAtOnce;
            Run(test::RandomBytes(30000, 9), &stored);
        }
        member.cancel = 0;
        ASSERT_EQ(Run(test::RandomBytes(9000, 11), &stored), KQ_OK);
        EXPECT_NE(Engine().engineState.unpackable, 0);
        ASSERT_EQ(Run(inputs[i], &stored), KQ_OK);
        ASSERT_EQ(stored, fresh[i]) << "input " << i << " after an unpackable and a cancelled run";
    }
}

}  // namespace
}  // namespace kq
