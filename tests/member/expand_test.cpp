// expand_test.cpp -- kqExpandFile: round trips, damaged and foreign members, passwords, cancel,
// failures
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <csignal>

#include <algorithm>
#include <filesystem>

#include "core/heap.h"
#include "core/library_state.h"
#include "member/member_codec.h"
#include "tests/member/member_fixture.h"
#include "tests/support/fault_sweep.h"

namespace kq::test {
namespace {

class ExpandTest : public MemberTest {};

TEST_F(ExpandTest, RoundTripsByteForByte) {
    const struct {
        const char *name;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"empty.txt", {}},
        {"one.txt", {0x5A}},
        {"abc.txt", Repeat("abc", 140)},
        {"text.txt", TextData(150000)},
        {"random.bin", RandomBytes(20000, 9)},
        {"stored.ZIP", TextData(30000)},
        {"run.txt", std::vector<std::uint8_t>(70000, 0)},
    };
    for (const char *password : {"", "secret"}) {
        kqSetPassword(password);
        for (const auto &c : cases) {
            MemberBlock block;
            ASSERT_EQ(Compress(c.name, c.data, block), 0) << c.name;
            ASSERT_EQ(Expand(block), 0) << c.name << " " << password;
            EXPECT_EQ(ReadFileBytes(expanded), c.data) << c.name << " " << password;
            EXPECT_EQ(afterExpand, static_cast<std::int32_t>(block.compressedSize)) << c.name;
        }
    }
}

TEST_F(ExpandTest, NotificationsInOrder) {
    MemberBlock block;
    ASSERT_EQ(Compress("t.txt", TextData(10000), block), 0);
    ASSERT_EQ(block.method, KQ_METHOD_COMPRESSED);
    {
        CallbackRecorder recorder;
        ASSERT_EQ(Expand(block), 0);
        // One progress report per 4096-byte chunk, with the bytes done before it.
        std::vector<std::int32_t> codes = {KQ_NOTE_EXPANDING, KQ_NOTE_EXPANDING, KQ_NOTE_EXPANDING,
                                           KQ_NOTE_EXPANDED};
        EXPECT_EQ(recorder.Codes(), codes);
        EXPECT_EQ(recorder.notes[0].value, 0u);
        EXPECT_EQ(recorder.notes[1].value, 4096u);
        EXPECT_EQ(recorder.notes[2].value, 8192u);
    }
    ASSERT_EQ(Compress("t.ZIP", TextData(9 * 4096), block), 0);
    {
        CallbackRecorder recorder;
        ASSERT_EQ(Expand(block), 0);
        // Progress after every eighth chunk.
        std::vector<std::int32_t> codes = {KQ_NOTE_EXPANDING_STORED, KQ_NOTE_EXPANDING,
                                           KQ_NOTE_EXPANDED};
        EXPECT_EQ(recorder.Codes(), codes);
        EXPECT_EQ(recorder.notes[1].value, 8u * 4096u);
    }
}

TEST_F(ExpandTest, ChangedStoredByteGivesCrcErrorWithComputedCrc) {
    for (const char *name : {"t.txt", "t.ZIP"}) {
        MemberBlock block;
        ASSERT_EQ(Compress(name, TextData(20000), block), 0);
        auto bytes = ReadFileBytes(stored);
        bytes[bytes.size() / 2] ^= 0x10;
        WriteFileBytes(stored, bytes);
        CallbackRecorder recorder;
        EXPECT_EQ(Expand(block), KQ_ERR_CRC) << name;
        ASSERT_FALSE(recorder.notes.empty());
        EXPECT_EQ(recorder.notes.back().code, KQ_NOTE_CRC_ERROR);
        EXPECT_EQ(recorder.notes.back().value,
                  kqBufCRC32(bytes.data(), static_cast<std::int32_t>(bytes.size())));
        EXPECT_EQ(afterExpand, static_cast<std::int32_t>(block.compressedSize)) << name;
    }
}

TEST_F(ExpandTest, UnknownMethodIsSkipped) {
    MemberBlock block;
    ASSERT_EQ(Compress("t.txt", TextData(5000), block), 0);
    block.method = 7;
    {
        CallbackRecorder recorder;
        EXPECT_EQ(Expand(block), KQ_ERR_CRC);
        std::vector<std::int32_t> codes = {KQ_NOTE_UNKNOWN_METHOD, KQ_NOTE_CRC_ERROR};
        EXPECT_EQ(recorder.Codes(), codes);
        EXPECT_EQ(recorder.notes.back().value, 0xFFFFFFFFu);
        EXPECT_EQ(afterExpand, static_cast<std::int32_t>(block.compressedSize));
        EXPECT_TRUE(ReadFileBytes(expanded).empty());
    }
    block.storedCrc = 0xFFFFFFFFu;
    EXPECT_EQ(Expand(block), 0);
}

TEST_F(ExpandTest, PasswordThatDoesNotFitSkipsTheMember) {
    kqSetPassword("right");
    MemberBlock block;
    ASSERT_EQ(Compress("t.txt", TextData(5000), block), 0);
    for (const char *password : {"wrong", ""}) {
        kqSetPassword(password);
        CallbackRecorder recorder;
        EXPECT_EQ(Expand(block), 0) << password;
        std::vector<std::int32_t> codes = {KQ_NOTE_BAD_PASSWORD};
        EXPECT_EQ(recorder.Codes(), codes);
        EXPECT_EQ(afterExpand, static_cast<std::int32_t>(block.compressedSize));
        EXPECT_TRUE(ReadFileBytes(expanded).empty());
    }
    kqSetPassword("right");
    ASSERT_EQ(Expand(block), 0);
    EXPECT_EQ(ReadFileBytes(expanded), TextData(5000));
}

std::int16_t CancelAt(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    if ((code == KQ_NOTE_EXPANDING && value > 0) || code == KQ_NOTE_EXPANDING_STORED)
        block->cancel = KQ_CANCEL;
    return 0;
}

TEST_F(ExpandTest, CancelEndsWithoutCrcTestAndPassesTheMember) {
    for (const char *name : {"t.txt", "t.ZIP"}) {
        MemberBlock block;
        ASSERT_EQ(Compress(name, TextData(100000), block), 0);
        CallbackRecorder recorder;
        recorder.hook = CancelAt;
        EXPECT_EQ(Expand(block), KQ_ERR_CANCELLED) << name;
        EXPECT_EQ(recorder.Count(KQ_NOTE_CRC_ERROR), 0) << name;
        EXPECT_EQ(recorder.Count(KQ_NOTE_EXPANDED), 0) << name;
        EXPECT_EQ(afterExpand, static_cast<std::int32_t>(block.compressedSize)) << name;
    }
}

// Where each notification of an expansion hands control back, a cancel ends
// it there: at the start of a stored copy, at the first progress report of
// a compressed member (value 0) and at a later one.
struct CancelPoint {
    std::int32_t code;
    bool firstReport;  // the report with value 0, else one with value > 0
};
CancelPoint cancelPoint;

std::int16_t CancelAtPoint(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    if (code == cancelPoint.code && (value == 0) == cancelPoint.firstReport)
        block->cancel = KQ_CANCEL;
    return 0;
}

TEST_F(ExpandTest, CancelAtEachNotification) {
    const struct {
        const char *name;
        CancelPoint point;
        std::size_t writtenAtMost;
    } cases[] = {
        {"t.ZIP", {KQ_NOTE_EXPANDING_STORED, true}, 0},
        {"t.ZIP", {KQ_NOTE_EXPANDING, false}, 8 * 4096},
        {"t.txt", {KQ_NOTE_EXPANDING, true}, 4096},
        {"t.txt", {KQ_NOTE_EXPANDING, false}, 2 * 4096},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at code " + std::to_string(c.point.code));
        MemberBlock block;
        ASSERT_EQ(Compress(c.name, TextData(100000), block), 0);
        CallbackRecorder recorder;
        recorder.hook = CancelAtPoint;
        cancelPoint = c.point;
        EXPECT_EQ(Expand(block), KQ_ERR_CANCELLED);
        EXPECT_EQ(recorder.Count(KQ_NOTE_CRC_ERROR), 0);
        EXPECT_EQ(recorder.Count(KQ_NOTE_EXPANDED), 0);
        EXPECT_LE(ReadFileBytes(expanded).size(), c.writtenAtMost);
        EXPECT_EQ(afterExpand, static_cast<std::int32_t>(block.compressedSize));
    }
}

// The free-space rule in whole numbers: a member of 2 GiB or more is
// neither waved through as small nor refused where the space is there.
TEST(SpaceFits, ComparesWholeSizes) {
    const struct {
        std::int64_t free;
        std::uint32_t size;
        bool fits;
    } cases[] = {
        {-1, 0, false},  // unknown space fits nothing
        {-1, 1, false},
        {0, 0, true},
        {0, 1, false},
        {4999, 5000, false},
        {5000, 5000, true},
        {0x7FFFFFFF, 0x80000000u, false},
        {0x80000000LL, 0x80000000u, true},
        {1LL << 30, 0xC0000000u, false},
        {0xFFFFFFFELL, 0xFFFFFFFFu, false},
        {0xFFFFFFFFLL, 0xFFFFFFFFu, true},
        {1LL << 40, 0xFFFFFFFFu, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SpaceFits(c.free, c.size), c.fits) << c.free << " for " << c.size;
}

// A member that claims 3 GiB is measured against the file system that holds
// the output: refused with -33 where it does not fit; where it does, the
// copy starts and meets the missing bytes (-12).  Nothing is written.
TEST_F(ExpandTest, LargeMemberIsMeasuredAgainstTheOutputsFileSystem) {
    MemberBlock block;
    ASSERT_EQ(Compress("t.ZIP", TextData(1000), block), 0);
    block.uncompressedSize = 0xC0000000u;
    block.compressedSize = 0xC0000000u;
    // Every host reports the whole free space, Windows in 64 bits too.
    std::uint64_t free = std::filesystem::space(dir.path()).available;
    const bool fits = free >= block.uncompressedSize;
    CallbackRecorder recorder;
    std::int16_t r = Expand(block);
    EXPECT_EQ(r, fits ? KQ_ERR_SHORT_READ : KQ_ERR_NO_SPACE);
    EXPECT_EQ(recorder.Codes().front(), fits ? KQ_NOTE_EXPANDING_STORED : KQ_NOTE_NO_SPACE);
    EXPECT_TRUE(ReadFileBytes(expanded).empty());
}

TEST_F(ExpandTest, TruncatedMemberIsAShortRead) {
    for (const char *name : {"t.txt", "t.ZIP"}) {
        MemberBlock block;
        ASSERT_EQ(Compress(name, TextData(20000), block), 0);
        auto bytes = ReadFileBytes(stored);
        bytes.resize(bytes.size() - 3);
        WriteFileBytes(stored, bytes);
        EXPECT_EQ(Expand(block), KQ_ERR_SHORT_READ) << name;
    }
}

// A file size limit makes the file system refuse the expanded bytes for
// real, as a full disk does: the member must not pass for expanded.
TEST_F(ExpandTest, RefusedOutputIsAShortWrite) {
#if defined(_WIN32)
    GTEST_SKIP() << "RLIMIT_FSIZE is POSIX only: Windows has no file size limit per process";
#else
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const char *name : {"t.txt", "t.ZIP"}) {
        MemberBlock block;
        ASSERT_EQ(Compress(name, TextData(300000), block), 0);
        struct rlimit small = saved;
        small.rlim_cur = 100000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::int16_t r = Expand(block);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(r, KQ_ERR_SHORT_WRITE) << name;
        EXPECT_EQ(afterExpand, static_cast<std::int32_t>(block.compressedSize)) << name;
    }
#endif
}

TEST_F(ExpandTest, OutOfMemory) {
    HeapFaultGuard guard;
    for (const char *name : {"t.txt", "t.ZIP"}) {
        MemberBlock block;
        ASSERT_EQ(Compress(name, TextData(20000), block), 0);
        std::int32_t in = Open(stored, KQ_OPEN_READ);
        std::int32_t out = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
        block.inputHandle = in;
        block.outputHandle = out;
        CallbackRecorder recorder;
        std::uint64_t live = heap_testing::LiveBlocks();
        heap_testing::RefuseAll();
        EXPECT_EQ(kqExpandFile(&block), KQ_ERR_NO_MEMORY) << name;
        heap_testing::Reset();
        EXPECT_EQ(heap_testing::LiveBlocks(), live);
        EXPECT_EQ(kqTell(out), 0);
        if (block.method == KQ_METHOD_STORED) {
            std::vector<std::int32_t> codes = {KQ_NOTE_EXPANDING_STORED, KQ_NOTE_NO_MEMORY};
            EXPECT_EQ(recorder.Codes(), codes);
            EXPECT_EQ(kqTell(in), static_cast<std::int32_t>(block.compressedSize));
        } else {
            EXPECT_TRUE(recorder.notes.empty());
            EXPECT_EQ(kqTell(in), 0);
        }
        kqCloseFile(in);
        kqCloseFile(out);
    }
}

TEST_F(ExpandTest, EveryRefusedAllocationEndsCleanly) {
    HeapFaultGuard guard;
    const auto data = TextData(30000);
    for (const char *name : {"t.txt", "t.ZIP"}) {
        MemberBlock block;
        ASSERT_EQ(Compress(name, data, block), 0);
        kqCleanup();  // the decoder's table is allocated again on first use
        kqInit();
        SCOPED_TRACE(name);
        std::int32_t in = -1;
        std::int32_t out = -1;
        std::int16_t r = KQ_OK;
        auto open = [&] {
            in = Open(stored, KQ_OPEN_READ);
            out = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
            block.inputHandle = in;
            block.outputHandle = out;
        };
        auto expand = [&] { r = kqExpandFile(&block); };
        auto check = [&](const SweepRun &run) {
            kqCloseFile(in);
            kqCloseFile(out);
            EXPECT_TRUE(r == 0 || r == KQ_ERR_NO_MEMORY) << r;
            if (r == 0) {
                EXPECT_EQ(ReadFileBytes(expanded), data);
                EXPECT_LE(heap_testing::LiveBlocks(), run.live + 1);  // the kept decode table
            } else {
                EXPECT_EQ(heap_testing::LiveBlocks(), run.live);
            }
        };
        SweepFaults(Fault::kAllocation, open, expand, check);
    }
}

TEST_F(ExpandTest, RefusedCalls) {
    MemberBlock block = Block(-1, 0, "x");
    EXPECT_EQ(kqExpandFile(&block), KQ_ERR_BAD_HANDLE);
    block = Block(0, -1, "x");
    EXPECT_EQ(kqExpandFile(&block), KQ_ERR_BAD_HANDLE);
    EXPECT_EQ(kqExpandFile(nullptr), KQ_ERR_INVALID_ARG);

    ASSERT_EQ(Compress("t.txt", TextData(1000), block), 0);
    std::int32_t in = Open(stored, KQ_OPEN_READ);
    block.inputHandle = in;
    block.outputHandle = 7;  // in range, not open: the data would be lost
    EXPECT_EQ(kqExpandFile(&block), KQ_ERR_BAD_HANDLE);
    std::int32_t out = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
    block.outputHandle = out;
    libraryState.mode = kModeBuffer;
    EXPECT_EQ(kqExpandFile(&block), KQ_ERR_BUSY);
    libraryState.mode = kModeIdle;
    EXPECT_EQ(kqTell(in), 0);
    EXPECT_EQ(kqTell(out), 0);
}

// When the file system that holds the output cannot be asked for its free
// space (here: the current directory of a relative output name is gone),
// the member is not expanded.
TEST_F(ExpandTest, UnknownFreeSpaceRefusesWithMinusThirtyThree) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows cannot remove the current directory, and asks the drive, which stays";
#else
    MemberBlock block;
    ASSERT_EQ(Compress("t.txt", TextData(5000), block), 0);
    std::int32_t in = Open(stored, KQ_OPEN_READ);
    std::int32_t out;
    {
        TempDir gone(true);
        out = Open("target.bin", KQ_OPEN_CREATE | KQ_OPEN_READ);
        std::filesystem::remove(gone.File("target.bin"));
        ASSERT_EQ(rmdir(gone.path().c_str()), 0);
        block.inputHandle = in;
        block.outputHandle = out;
        CallbackRecorder recorder;
        EXPECT_EQ(kqExpandFile(&block), KQ_ERR_NO_SPACE);
        std::vector<std::int32_t> codes = {KQ_NOTE_NO_SPACE};
        EXPECT_EQ(recorder.Codes(), codes);
        EXPECT_EQ(recorder.notes[0].value, 0u);
    }
    EXPECT_EQ(kqTell(in), static_cast<std::int32_t>(block.compressedSize));
    EXPECT_EQ(kqTell(out), 0);
#endif
}

// An extraction keeps the free-space answer for the members after the
// first: an answer that fits is taken as it is and what the member may take
// (whole blocks of 4 KiB) deducted; one too small is asked afresh, so that a
// member is never refused on a kept answer.
TEST_F(ExpandTest, AKeptFreeSpaceAnswerIsTakenWhileItFitsAndAskedAgainOtherwise) {
    MemberBlock block;
    ASSERT_EQ(Compress("t.txt", TextData(5000), block), 0);
    constexpr std::int64_t kKept = std::int64_t{1} << 50;  // more than any disk here
    const struct {
        std::int64_t kept;
        bool trusted;
    } cases[] = {{kKept, true}, {4999, false}, {0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kept);
        std::int32_t in = Open(stored, KQ_OPEN_READ);
        std::int32_t out = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
        block.inputHandle = in;
        block.outputHandle = out;
        SpaceAnswer space{.known = true, .free = c.kept, .drive = 0};
        EXPECT_EQ(ExpandMember(&block, &space), KQ_OK);
        kqCloseFile(in);
        kqCloseFile(out);
        EXPECT_EQ(ReadFileBytes(expanded), TextData(5000));
        EXPECT_TRUE(space.known);
        if (c.trusted) {
            EXPECT_EQ(space.free, kKept - 8192);
        } else {
            EXPECT_GT(space.free, c.kept);
            EXPECT_LT(space.free, kKept);
        }
    }
    // What files written ahead for later members take of the volume counts
    // as free in a fresh answer: without them it would be there.
    std::int32_t in = Open(stored, KQ_OPEN_READ);
    std::int32_t out = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
    block.inputHandle = in;
    block.outputHandle = out;
    SpaceAnswer fresh{.known = false, .free = 0, .drive = 0, .aside = kKept};
    EXPECT_EQ(ExpandMember(&block, &fresh), KQ_OK);
    kqCloseFile(in);
    kqCloseFile(out);
    EXPECT_GE(fresh.free, kKept - 8192);
    EXPECT_EQ(fresh.aside, kKept);
}

// The committed fixture: a compressed member a.txt of 10 stored bytes whose
// header promises 0xFFFFFFFF plain bytes; its 200 true bytes are known from
// the header after it.
constexpr std::uint32_t kSizeLieTrueSize = 200;

std::int16_t CancelPastOneMegabyte(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    // Keeps a decoder that invents bytes from writing gigabytes.
    if (code == KQ_NOTE_EXPANDING && value > (1u << 20)) block->cancel = KQ_CANCEL;
    return 0;
}

// A header that promises more plain bytes than the stored bytes hold is
// damage: testing and expanding say so, and no zero byte made up past the
// stored bytes reaches the output.
TEST_F(ExpandTest, ASizeBeyondTheStoredBytesIsACrcErrorAndWritesNothingInvented) {
    const auto archive = FixtureFile("hostile/size_lie.arq");
    ASSERT_EQ(archive.size(), 97u) << "fixture missing: tests/fixtures/hostile/size_lie.arq";
    std::string file = dir.File("size_lie.arq");
    WriteFileBytes(file, archive);

    auto expandWithSize = [&](std::uint32_t size, std::int16_t &tested) {
        MemberBlock block = Block(Open(file, KQ_OPEN_READ), -1, "");
        EXPECT_EQ(kqReadHeader(&block), KQ_OK);
        std::int32_t dataStart = kqTell(block.inputHandle);
        block.uncompressedSize = size;
        tested = kqTestFile(&block);
        EXPECT_EQ(kqTell(block.inputHandle), dataStart);
        block.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
        std::int16_t r = kqExpandFile(&block);
        EXPECT_EQ(kqTell(block.inputHandle), dataStart + 10);  // past the member either way
        kqCloseFile(block.outputHandle);
        kqCloseFile(block.inputHandle);
        return r;
    };
    std::int16_t tested = -1;
    ASSERT_EQ(expandWithSize(kSizeLieTrueSize, tested), KQ_OK);
    EXPECT_EQ(tested, KQ_OK);
    const auto truth = ReadFileBytes(expanded);
    ASSERT_EQ(truth.size(), kSizeLieTrueSize);

    std::error_code spaceError;
    std::uint64_t room = std::filesystem::space(dir.path(), spaceError).available;
    bool roomForAll = !spaceError && room > 0xFFFFFFFFull;
    for (std::uint32_t size : {kSizeLieTrueSize + 1, kSizeLieTrueSize + 1000, 0xFFFFFFFFu}) {
        CallbackRecorder recorder;
        recorder.hook = CancelPastOneMegabyte;
        std::int16_t r = expandWithSize(size, tested);
        EXPECT_EQ(tested, KQ_ERR_CRC) << size;
        if (r == KQ_ERR_NO_SPACE && !roomForAll) {
            // Only a file system with room for 4 GiB lets the expansion start.
            EXPECT_EQ(size, 0xFFFFFFFFu);
            continue;
        }
        EXPECT_EQ(r, KQ_ERR_CRC) << size;
        EXPECT_EQ(recorder.Count(KQ_NOTE_CRC_ERROR), 1u) << size;
        auto out = ReadFileBytes(expanded);
        EXPECT_LE(out.size(), truth.size()) << size;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), truth.begin())) << size;
    }
}

// A compressed member whose stored bytes run past the end of the file, up to
// a size of 4 GiB - 1: the bytes that are missing must stop the decoder, not
// feed it, or a few dozen bytes expand into gigabytes.
TEST_F(ExpandTest, StoredBytesPastTheEndOfTheFileStopTheDecoder) {
    const auto archive = FixtureFile("hostile/size_4g.arq");
    ASSERT_EQ(archive.size(), 176u) << "fixture missing: tests/fixtures/hostile/size_4g.arq";
    std::error_code spaceError;
    std::uint64_t room = std::filesystem::space(dir.path(), spaceError).available;
    // The expansion starts only where the claimed size fits: 1 GiB does
    // as well where the volume has less room than 4 GiB - 1, or says so.
    const std::uint32_t claimed = room > 0xFFFFFFFFull ? 0xFFFFFFFFu : 0x40000000u;
    if (spaceError || room <= claimed) GTEST_SKIP() << "no room for the claimed size";
    std::string file = dir.File("size_4g.arq");
    // The header alone, the header and its 32 stored bytes, then one byte
    // of the next header as well.
    for (std::size_t cut : {49u, 81u, 82u}) {
        SCOPED_TRACE(cut);
        WriteFileBytes(file, std::vector<std::uint8_t>(archive.begin(), archive.begin() + cut));
        MemberBlock block = Block(Open(file, KQ_OPEN_READ), -1, "");
        ASSERT_EQ(kqReadHeader(&block), KQ_OK);
        ASSERT_EQ(block.compressedSize, 0xFFFFFFFFu);
        ASSERT_EQ(block.uncompressedSize, 0xFFFFFFFFu);
        block.uncompressedSize = claimed;
        EXPECT_EQ(kqTestFile(&block), KQ_ERR_SHORT_READ);
        block.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
        CallbackRecorder recorder;
        recorder.hook = CancelPastOneMegabyte;  // only a safety net: it must not be needed
        EXPECT_EQ(kqExpandFile(&block), KQ_ERR_SHORT_READ);
        EXPECT_EQ(block.cancel, 0);
        kqCloseFile(block.outputHandle);
        kqCloseFile(block.inputHandle);
        // What 32 stored bytes can stand for (zero bits make long matches),
        // far from the size the header claims.
        EXPECT_LE(std::filesystem::file_size(expanded), 1u << 20);
    }
}

// A stored copy holds exactly its compressedSize bytes: a larger size would
// copy the bytes that follow the member (the next header) into the file.
TEST_F(ExpandTest, AStoredSizeBeyondTheStoredBytesCopiesNothingThatFollows) {
    const auto data = TextData(5000);
    MemberBlock block;
    ASSERT_EQ(Compress("t.ZIP", data, block), 0);
    ASSERT_EQ(block.method, KQ_METHOD_STORED);
    auto bytes = ReadFileBytes(stored);
    const auto following = RandomBytes(3000, 5);
    bytes.insert(bytes.end(), following.begin(), following.end());
    WriteFileBytes(stored, bytes);
    block.uncompressedSize += 1000;
    block.nameLength = 5;  // as a header read would give it

    block.inputHandle = Open(stored, KQ_OPEN_READ);
    EXPECT_EQ(kqTestFile(&block), KQ_ERR_CRC);
    kqCloseFile(block.inputHandle);
    EXPECT_EQ(Expand(block), KQ_ERR_CRC);
    EXPECT_EQ(afterExpand, static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(ReadFileBytes(expanded), data);
}

// Sound members never trip the size check: the decoder's look-ahead runs
// past the stored bytes at every end, the bits it takes never do.  Sizes
// around the 4096-byte chunks, text and bytes that compress to about half.
TEST_F(ExpandTest, SoundMembersOfEverySizePassTheSizeCheck) {
    const std::vector<std::uint8_t> text = TextData(70000);
    auto mixed = RandomBytes(70000, 9);  // 16 byte values: about half the size
    for (auto &b : mixed)
        b = static_cast<std::uint8_t>('a' + (b & 15));
    const std::vector<std::uint8_t> *sources[] = {&text, &mixed};
    for (const std::vector<std::uint8_t> *source : sources) {
        for (std::size_t size : {3u, 4u, 5u, 33u, 4095u, 4096u, 4097u, 8192u, 12289u, 70000u}) {
            std::vector<std::uint8_t> data(source->begin(), source->begin() + size);
            MemberBlock block;
            ASSERT_EQ(Compress("t.txt", data, block), 0) << size;
            if (size <= 33 && block.method == KQ_METHOD_STORED) continue;  // too small to pay
            ASSERT_EQ(block.method, KQ_METHOD_COMPRESSED) << size;
            block.nameLength = 5;
            block.inputHandle = Open(stored, KQ_OPEN_READ);
            EXPECT_EQ(kqTestFile(&block), KQ_OK) << size;
            kqCloseFile(block.inputHandle);
            EXPECT_EQ(Expand(block), KQ_OK) << size;
            EXPECT_EQ(ReadFileBytes(expanded), data) << size;
        }
    }
}

}  // namespace
}  // namespace kq::test
