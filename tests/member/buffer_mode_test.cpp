// buffer_mode_test.cpp -- kqBuf2BufInit/Close/Compress/Expand through the public interface
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/common/engine_context.h"
#include "engine/encode/match_finder.h"
#include "kq.h"
#include "tests/engine/encode/match_finder_fixture.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The 13 stored bytes that 2000 bytes of 0x61 pack into. Compared byte for byte, so a change in
// how the encoder chooses its matches or codes shows here even when the result would still expand
// correctly.
const Bytes kRunStream = {0x00, 0x09, 0x28, 0x04, 0x4B, 0xFC, 0x26,
                          0xEA, 0xB6, 0x0E, 0x40, 0x10, 0x0C};
// The 14 stored bytes that the 420 bytes of Abc140 pack into, a repeat at distance three where
// kRunStream repeats a single byte.
const Bytes kAbcStream = {0x00, 0x05, 0x30, 0x09, 0x2B, 0xFD, 0x13,
                          0x72, 0x93, 0x22, 0x56, 0x05, 0x87, 0xA0};

Bytes Abc140() {
    Bytes out;
    for (int i = 0; i < 140; ++i)
        out.insert(out.end(), {'a', 'b', 'c'});
    return out;
}

// SetUp stops short of kqBuf2BufInit, because some tests check what the calls answer before buffer
// mode is entered. A test that compresses or expands has to enter the mode itself.
class BufferToBuffer : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(kqInit(), KQ_OK); }
    void TearDown() override {
        // The result is ignored, as a test may never have entered buffer mode or may have closed
        // it already, and the call then answers KQ_ERR_FAILED.
        kqBuf2BufClose();
        kqCleanup();
    }
    // Compresses into a target one byte larger than allowed, to catch a
    // write past length.
    static std::int32_t Compress(const Bytes &input, Bytes *target) {
        target->assign(input.size() + 1, 0xEE);
        // The length passed leaves out the extra byte, so for 100 bytes of input the guard sits at
        // index 100 and must still be 0xEE afterwards.
        std::int32_t r = kqBuf2BufCompress(input.data(), target->data(),
                                           static_cast<std::int32_t>(input.size()));
        EXPECT_EQ(target->back(), 0xEE);
        target->pop_back();
        // An error leaves the target at the full input length, so that a caller can check the copy
        // made with KQ_ERR_NOT_PACKED or find the filler untouched.
        if (r >= 0) target->resize(static_cast<std::size_t>(r));
        return r;
    }
    // Expands to exactly plainLength bytes, with the same guard byte behind them. A failed call is
    // only recorded by EXPECT_EQ, and the caller then gets whatever the target holds.
    static Bytes Expand(const Bytes &stored, std::size_t plainLength) {
        Bytes plain(plainLength + 1, 0xEE);
        EXPECT_EQ(
            kqBuf2BufExpand(stored.data(), plain.data(), static_cast<std::int32_t>(plainLength),
                            static_cast<std::int32_t>(stored.size())),
            KQ_OK);
        EXPECT_EQ(plain.back(), 0xEE);
        plain.pop_back();
        return plain;
    }
};

TEST_F(BufferToBuffer, ModeAndArgumentErrors) {
    Bytes data(100, 'a');
    Bytes out(100);
    // Outside buffer mode even well-formed arguments give KQ_ERR_FAILED, which sets a wrong mode
    // apart from the KQ_ERR_INVALID_ARG cases below.
    EXPECT_EQ(kqBuf2BufCompress(data.data(), out.data(), 100), KQ_ERR_FAILED);
    EXPECT_EQ(kqBuf2BufExpand(data.data(), out.data(), 10, 10), KQ_ERR_FAILED);
    EXPECT_EQ(kqBuf2BufClose(), KQ_ERR_FAILED);

    ASSERT_EQ(kqBuf2BufInit(), KQ_OK);
    EXPECT_EQ(kqBuf2BufInit(), KQ_ERR_BUSY);
    EXPECT_EQ(kqBuf2BufCompress(nullptr, out.data(), 100), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqBuf2BufCompress(data.data(), nullptr, 100), KQ_ERR_INVALID_ARG);
    // Compression refuses a length of zero, while expansion accepts a plain length of zero and
    // returns KQ_OK, as ExpandNothingAndNotify shows.
    EXPECT_EQ(kqBuf2BufCompress(data.data(), out.data(), 0), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqBuf2BufCompress(data.data(), out.data(), -5), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqBuf2BufExpand(data.data(), out.data(), -1, 10), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqBuf2BufExpand(data.data(), out.data(), 10, -1), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqBuf2BufExpand(nullptr, out.data(), 10, 10), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqBuf2BufExpand(data.data(), nullptr, 10, 10), KQ_ERR_INVALID_ARG);
    // The refused calls above must not have left buffer mode, or this close would fail. It also
    // has to free the dictionary and return the mode to idle.
    EXPECT_EQ(kqBuf2BufClose(), KQ_OK);
    EXPECT_FALSE(DictionaryAllocated());
    EXPECT_EQ(libraryState.mode, kModeIdle);
    EXPECT_EQ(kqBuf2BufClose(), KQ_ERR_FAILED);
}

// An open archive keeps buffer mode out, and closing buffer mode then
// leaves the archive alone.
TEST_F(BufferToBuffer, OpenArchiveIsLeftAlone) {
    // Setting the mode by hand stands for an open archive, so the test needs no archive file.
    libraryState.mode = kModeArchive;
    EXPECT_EQ(kqBuf2BufInit(), KQ_ERR_BUSY);
    EXPECT_EQ(kqBuf2BufClose(), KQ_ERR_FAILED);
    EXPECT_EQ(libraryState.mode, kModeArchive);
    // The mode is shared by the whole process, and kqBuf2BufClose has just been shown to leave an
    // archive mode in place, so TearDown's close would not undo it.
    libraryState.mode = kModeIdle;
}

TEST_F(BufferToBuffer, ReferenceStreamsBothWays) {
    ASSERT_EQ(kqBuf2BufInit(), KQ_OK);
    EXPECT_EQ(libraryState.mode, kModeBuffer);
    Bytes stored;
    ASSERT_EQ(Compress(Bytes(2000, 0x61), &stored), 13);
    EXPECT_EQ(stored, kRunStream);
    EXPECT_EQ(Expand(kRunStream, 2000), Bytes(2000, 0x61));
    ASSERT_EQ(Compress(Abc140(), &stored), 14);
    EXPECT_EQ(stored, kAbcStream);
    EXPECT_EQ(Expand(kAbcStream, 420), Abc140());
}

// A cipher flag left on by a member operation does not reach buffers.
TEST_F(BufferToBuffer, InitTurnsTheCipherOff) {
    // Set after SetUp has run, since kqInit clears the flag as well and would hide whether
    // kqBuf2BufInit does.
    Engine().cipherOn = 1;
    ASSERT_EQ(kqBuf2BufInit(), KQ_OK);
    EXPECT_EQ(Engine().cipherOn, 0);
    Bytes stored;
    ASSERT_EQ(Compress(Bytes(2000, 0x61), &stored), 13);
    EXPECT_EQ(stored, kRunStream);
}

TEST_F(BufferToBuffer, UnpackableDataIsCopied) {
    ASSERT_EQ(kqBuf2BufInit(), KQ_OK);
    // One byte, nine equal bytes and 10000 random bytes do not pack into their own length. The
    // call reports that, yet the target must still hold a plain copy of the input.
    for (const Bytes &input : {Bytes{0x41}, Bytes(9, 'a'), test::RandomBytes(10000, 3)}) {
        Bytes target;
        EXPECT_EQ(Compress(input, &target), KQ_ERR_NOT_PACKED);
        EXPECT_EQ(target, input);
    }
    // The last byte may reach the length exactly.
    Bytes target;
    // Ten equal bytes pack into exactly ten, which counts as packed, so the limit is a stored size
    // no greater than the input. With nine, in the loop above, the packing fails.
    ASSERT_EQ(Compress(Bytes(10, 'a'), &target), 10);
    EXPECT_EQ(Expand(target, 10), Bytes(10, 'a'));
}

TEST_F(BufferToBuffer, RepeatedCallsGiveTheSameBytes) {
    ASSERT_EQ(kqBuf2BufInit(), KQ_OK);
    Bytes alice = test::FixtureFile("canterbury/alice29.txt");
    ASSERT_FALSE(alice.empty());
    Bytes piece(alice.begin(), alice.begin() + 1500);
    Bytes first;
    std::int32_t n = Compress(piece, &first);
    ASSERT_GT(n, 0);
    Bytes whole;
    std::int32_t m = Compress(alice, &whole);
    ASSERT_GT(m, 0);
    EXPECT_EQ(Expand(whole, alice.size()), alice);
    // The same piece is packed once more after the whole text has gone through. Any dictionary
    // content, match chains or code counts carried over from that larger run would change the
    // length or the bytes.
    Bytes again;
    ASSERT_EQ(Compress(piece, &again), n);
    EXPECT_EQ(again, first);
}

TEST_F(BufferToBuffer, ExpandNothingAndNotify) {
    ASSERT_EQ(kqBuf2BufInit(), KQ_OK);
    Bytes target(4, 0xEE);
    // With nothing to produce, the call succeeds though 13 stored bytes are offered, and writes
    // nothing to the target.
    EXPECT_EQ(kqBuf2BufExpand(kRunStream.data(), target.data(), 0, 13), KQ_OK);
    EXPECT_EQ(target, Bytes(4, 0xEE));
    test::CallbackRecorder recorder;
    Bytes big(9000, 0x61);
    Bytes stored;
    ASSERT_GT(Compress(big, &stored), 0);
    // Drops the notes that the compression left, so that only those of the expansion are compared.
    recorder.notes.clear();
    EXPECT_EQ(Expand(stored, big.size()), big);
    // 9000 bytes make chunks of 4096, 4096 and 808, which fits the three KQ_NOTE_EXPANDING before
    // the single KQ_NOTE_EXPANDED at the end.
    EXPECT_EQ(recorder.Codes(), (std::vector<std::int32_t>{KQ_NOTE_EXPANDING, KQ_NOTE_EXPANDING,
                                                           KQ_NOTE_EXPANDING, KQ_NOTE_EXPANDED}));
}

TEST_F(BufferToBuffer, OutOfMemoryPaths) {
    test::HeapFaultGuard guard;
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseAll();
    EXPECT_EQ(kqBuf2BufInit(), KQ_ERR_NO_MEMORY);
    heap_testing::Reset();
    // A failed init must leave the mode idle, otherwise the next kqBuf2BufInit would answer
    // KQ_ERR_BUSY.
    EXPECT_EQ(libraryState.mode, kModeIdle);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);

    ASSERT_EQ(kqBuf2BufInit(), KQ_OK);
    // The baseline for failures inside buffer mode: they must give back their own blocks but keep
    // those that kqBuf2BufInit took.
    std::uint64_t withDictionary = heap_testing::LiveBlocks();
    Bytes input(3000, 'a');
    Bytes target(3000, 0xEE);
    heap_testing::RefuseAll();  // no item buffer
    EXPECT_EQ(kqBuf2BufCompress(input.data(), target.data(), 3000), KQ_ERR_NO_MEMORY);
    heap_testing::Reset();
    // Running out of memory leaves the target untouched, unlike KQ_ERR_NOT_PACKED, which fills it
    // with a copy.
    EXPECT_EQ(target, Bytes(3000, 0xEE));
    EXPECT_EQ(heap_testing::LiveBlocks(), withDictionary);

    // The decoder's table on its first use, the one allocation of an
    // expansion: its refusal fails the expansion, and the run after it goes
    // through.
    std::int16_t r = KQ_OK;
    auto expand = [&] { r = kqBuf2BufExpand(kRunStream.data(), target.data(), 2000, 13); };
    auto check = [&](const test::SweepRun &run) {
        if (run.reached) {
            EXPECT_EQ(r, KQ_ERR_NO_MEMORY);
            EXPECT_EQ(heap_testing::LiveBlocks(), withDictionary);
        } else {
            // The block count is not compared here, because the table allocated by a successful
            // expansion stays for later ones.
            EXPECT_EQ(r, KQ_OK);
        }
    };
    // The sweep refuses the first allocation, then runs again with the second to be refused, which
    // is never asked for. One point in all shows that the table is the only allocation.
    EXPECT_EQ(test::SweepFaults(test::Fault::kAllocation, expand, check), 1u);
    EXPECT_EQ(Expand(kRunStream, 2000), Bytes(2000, 0x61));
    EXPECT_EQ(kqBuf2BufClose(), KQ_OK);
    // Closing buffer mode does not release the decoder's table; kqCleanup does, so it has to come
    // before the count is compared with the one at the start.
    kqCleanup();
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
}

}  // namespace
}  // namespace kq
