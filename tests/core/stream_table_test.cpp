// stream_table_test.cpp -- the 20 StreamHandles: modes, refusals, positions and end of file
#include "core/stream_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/heap.h"
#include "kq.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

using test::FileExists;
using test::ReadFileBytes;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// Closes whatever a test left open, so a failed expectation leaks nothing
// into the next assertion of the same test.
struct StreamTableFixture : ::testing::Test {
    TempDir dir;
    ~StreamTableFixture() override {
        for (std::int32_t h = 0; h < kStreamCount; ++h)
            kqCloseFile(h);
    }
};

// Allocations a successful open of a new handle makes.  The name's copy is
// always the last of them; before it a host may take the stream's buffer.
std::uint64_t AllocationsOfAnOpen(const std::function<std::int32_t()> &open) {
    std::uint64_t before = heap_testing::Requests();
    std::int32_t handle = open();
    EXPECT_GE(handle, 0);
    EXPECT_EQ(kqCloseFile(handle), KQ_OK);
    return heap_testing::Requests() - before;
}

// How each of the sixteen low mode values behaves: on a missing file, and on
// an existing "hello" where the test reads one byte, seeks to 0 and puts 'X'.
struct ModeCase {
    std::int32_t mode;
    bool createsMissing;
    int firstByte;         // of the existing file, -1 when not readable/emptied
    const char *contents;  // of the existing file afterwards
};

// The mode bits, short, so each row reads as its combination.
constexpr std::int32_t kR = KQ_OPEN_READ, kW = KQ_OPEN_WRITE, kA = KQ_OPEN_APPEND,
                       kC = KQ_OPEN_CREATE;

constexpr ModeCase kModeCases[] = {
    {kR, false, 'h', "hello"},            // "r": the put fails
    {kW, true, -1, "X"},                  // "w": write alone still empties
    {kR | kW, false, 'h', "Xello"},       // "r+"
    {kA, true, -1, "helloX"},             // "a"
    {kA | kR, true, 'h', "helloX"},       // "a+"
    {kA | kW, true, -1, "helloX"},        // "a"
    {kA | kR | kW, true, 'h', "helloX"},  // "a+": writes land at the end after the seek
    {kC, true, -1, "X"},                  // "w"
    {kC | kR, true, -1, "X"},             // "w+"
    {kC | kW, true, -1, "X"},             // "w"
    {kC | kR | kW, true, -1, "X"},        // "w+"
    {kC | kA, true, -1, "X"},             // "w": create outranks append
    {kC | kA | kR, true, -1, "X"},        // "w+"
    {kC | kA | kW, true, -1, "X"},        // "w"
    {kC | kA | kR | kW, true, -1, "X"},   // "w+"
    {0x10 | kR, false, 'h', "hello"},     // higher bits are ignored
    {0x7FFFFFF0 | kR | kW, false, 'h', "Xello"},
    {-16 | kC | kW, true, -1, "X"},  // -6: every high bit set
};

TEST_F(StreamTableFixture, ModeTable) {
    for (const ModeCase &c : kModeCases) {
        SCOPED_TRACE(c.mode);
        std::string missing = dir.File("missing" + std::to_string(c.mode));
        std::int32_t h = kqOpenFile(missing.c_str(), c.mode);
        if (c.createsMissing) {
            ASSERT_EQ(h, 0);
            EXPECT_EQ(kqCloseFile(h), KQ_OK);
            EXPECT_TRUE(FileExists(missing));
        } else {
            EXPECT_EQ(h, KQ_ERR_FAILED);
            EXPECT_FALSE(FileExists(missing));
        }

        std::string existing = dir.File("existing" + std::to_string(c.mode));
        WriteFileText(existing, "hello");
        h = kqOpenFile(existing.c_str(), c.mode);
        ASSERT_EQ(h, 0);
        EXPECT_EQ(kqGetByte(h), c.firstByte);
        EXPECT_EQ(kqLseek(h, 0, 0), 0);
        kqPutByte('X', h);
        EXPECT_EQ(kqCloseFile(h), KQ_OK);
        EXPECT_EQ(ReadFileText(existing), c.contents);
    }
}

TEST_F(StreamTableFixture, NoModeBitIsRefusedWithoutTouchingTheFile) {
    std::string name = dir.File("none");
    for (std::int32_t mode : {0, 16, 0x70, -16}) {
        EXPECT_EQ(kqOpenFile(name.c_str(), mode), KQ_ERR_INVALID_ARG) << mode;
    }
    EXPECT_FALSE(FileExists(name));
    EXPECT_EQ(kqOpenFile(nullptr, KQ_OPEN_READ), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqOpenFile(nullptr, 0), KQ_ERR_INVALID_ARG);
}

TEST_F(StreamTableFixture, AppendReadsFollowTheSeekWhileWritesGoToTheEnd) {
    std::string name = dir.File("archive");
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_APPEND | KQ_OPEN_READ | KQ_OPEN_WRITE);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(kqWrite(h, "abc", 3), 3);
    EXPECT_EQ(kqLseek(h, 1, 0), 1);
    EXPECT_EQ(kqGetByte(h), 'b');
    EXPECT_EQ(kqLseek(h, 0, 0), 0);
    EXPECT_EQ(kqPutByte('Z', h), 'Z');
    EXPECT_EQ(kqTell(h), 4);
    EXPECT_EQ(kqCloseFile(h), KQ_OK);
    EXPECT_EQ(ReadFileText(name), "abcZ");
}

TEST_F(StreamTableFixture, HandlesAreTheLowestFreeEntryAndAreReused) {
    std::string name = dir.File("f");
    WriteFileText(name, "x");
    EXPECT_EQ(kqOpenFile(dir.File("absent").c_str(), KQ_OPEN_READ), KQ_ERR_FAILED);
    EXPECT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), 0);  // the failure used no entry
    EXPECT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), 1);
    EXPECT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), 2);
    EXPECT_EQ(kqCloseFile(0), KQ_OK);
    EXPECT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), 0);
    EXPECT_EQ(kqCloseFile(1), KQ_OK);
    EXPECT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), 1);
    EXPECT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), 3);
}

TEST_F(StreamTableFixture, TwentyOneStreamsAreRefusedAfterTheHostCreatedTheFile) {
    std::string name = dir.File("f");
    WriteFileText(name, "data");
    for (std::int32_t i = 0; i < kStreamCount; ++i) {
        ASSERT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), i);
    }
    std::uint64_t live = heap_testing::LiveBlocks();
    std::string created = dir.File("created");
    EXPECT_EQ(kqOpenFile(created.c_str(), KQ_OPEN_CREATE | KQ_OPEN_WRITE), KQ_ERR_NO_HANDLES);
    EXPECT_TRUE(FileExists(created));
    EXPECT_TRUE(ReadFileBytes(created).empty());
    EXPECT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), KQ_ERR_NO_HANDLES);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    for (std::int32_t i = 0; i < kStreamCount; ++i) {
        EXPECT_EQ(kqGetByte(i), 'd') << i;  // every entry still works
        EXPECT_STREQ(streamTable.entries[i].name, name.c_str());
    }
}

TEST_F(StreamTableFixture, RefusedNameCopyClosesTheStreamAndKeepsTheEntryFree) {
    test::HeapFaultGuard guard;
    std::string name = dir.File("f");
    WriteFileText(name, "data");
    std::uint64_t nameCopy =
        AllocationsOfAnOpen([&] { return kqOpenFile(name.c_str(), KQ_OPEN_READ); });
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseNth(nameCopy);
    EXPECT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), KQ_ERR_NO_MEMORY);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    EXPECT_EQ(streamTable.entries[0].inUse, 0);
    EXPECT_EQ(streamTable.entries[0].stream, nullptr);
    EXPECT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), 0);
}

TEST_F(StreamTableFixture, InvalidHandlesNeverReachTheHost) {
    std::string name = dir.File("f");
    WriteFileText(name, "data");
    ASSERT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), 0);
    ASSERT_EQ(kqOpenFile(name.c_str(), KQ_OPEN_READ), 1);
    ASSERT_EQ(kqCloseFile(1), KQ_OK);  // 1 is now free, and closing it again fails below
    char buffer[4] = {};
    for (std::int32_t h : {-1, kStreamCount, 1, 5, -2147483647 - 1, 2147483647}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(kqCloseFile(h), KQ_ERR_BAD_HANDLE);
        EXPECT_EQ(kqRead(h, buffer, 4), 0);
        EXPECT_EQ(kqWrite(h, buffer, 4), 0);
        EXPECT_EQ(kqGetByte(h), -1);
        EXPECT_EQ(kqPutByte('a', h), -1);
        EXPECT_EQ(kqTell(h), -1);
        EXPECT_EQ(kqLseek(h, 0, 0), -1);
        EXPECT_EQ(kqEof(h), -1);
        host::FileStatus status;
        EXPECT_EQ(StreamFileStatus(h, &status), KQ_ERR_BAD_HANDLE);
        EXPECT_FALSE(FlushFile(h));
        EXPECT_FALSE(SyncFile(h));
        EXPECT_FALSE(TruncateFile(h, 0));
        EXPECT_EQ(FindStreamEntry(h), nullptr);
    }
    EXPECT_EQ(kqGetByte(0), 'd');  // the open one is untouched
}

TEST_F(StreamTableFixture, EndOfFileIsSixteenAndASeekClearsIt) {
    std::string name = dir.File("f");
    WriteFileText(name, "ab");
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_READ);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(kqEof(h), 0);
    EXPECT_EQ(kqGetByte(h), 'a');
    EXPECT_EQ(kqGetByte(h), 'b');
    EXPECT_EQ(kqEof(h), 0);
    EXPECT_EQ(kqGetByte(h), -1);
    EXPECT_EQ(kqEof(h), 16);
    EXPECT_EQ(kqLseek(h, 0, 0), 0);
    EXPECT_EQ(kqEof(h), 0);
    EXPECT_EQ(kqGetByte(h), 'a');
}

TEST_F(StreamTableFixture, PutByteWritesTheLowEightBits) {
    std::string name = dir.File("f");
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_CREATE | KQ_OPEN_WRITE);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(kqPutByte(0x1FF, h), 255);
    EXPECT_EQ(kqPutByte(-2, h), 0xFE);
    EXPECT_EQ(kqPutByte(0, h), 0);
    EXPECT_EQ(kqCloseFile(h), KQ_OK);
    EXPECT_EQ(ReadFileBytes(name), (std::vector<std::uint8_t>{0xFF, 0xFE, 0x00}));
}

TEST_F(StreamTableFixture, RefusedReadsAndWritesLeaveThePositionAlone) {
    std::string name = dir.File("f");
    WriteFileText(name, "abcdef");
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_READ | KQ_OPEN_WRITE);
    ASSERT_EQ(h, 0);
    ASSERT_EQ(kqLseek(h, 2, 0), 2);
    char buffer[8];
    EXPECT_EQ(kqRead(h, buffer, 0), 0);
    EXPECT_EQ(kqRead(h, buffer, -1), 0);
    EXPECT_EQ(kqRead(h, nullptr, 4), 0);
    EXPECT_EQ(kqWrite(h, buffer, 0), 0);
    EXPECT_EQ(kqWrite(h, buffer, -5), 0);
    EXPECT_EQ(kqWrite(h, nullptr, 4), 0);
    EXPECT_EQ(kqTell(h), 2);
    EXPECT_EQ(kqRead(h, buffer, 8), 4);  // short at the end of the file
    EXPECT_EQ(std::string(buffer, 4), "cdef");
}

TEST_F(StreamTableFixture, SeekOrigins) {
    std::string name = dir.File("f");
    WriteFileText(name, "0123456789");
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_READ);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(kqLseek(h, 0, 2), 10);
    EXPECT_EQ(kqLseek(h, -3, 2), 7);
    EXPECT_EQ(kqLseek(h, -2, 1), 5);
    EXPECT_EQ(kqGetByte(h), '5');
    EXPECT_EQ(kqLseek(h, 4, 0), 4);
    EXPECT_EQ(kqLseek(h, 0, 3), -1);
    EXPECT_EQ(kqLseek(h, 0, -1), -1);
    EXPECT_EQ(kqLseek(h, -1, 0), -1);  // before the start
    EXPECT_EQ(kqTell(h), 4);           // failed seeks moved nothing
    EXPECT_EQ(kqLseek(h, 20, 0), 20);  // past the end is a valid position
}

// Seeks forward from a read, short ones (which may be read through) and
// long ones, inside the buffer and past it, land where they were asked,
// and the length counts what a stream still holds to write.
TEST_F(StreamTableFixture, SeeksForwardLandAndLengthsCountBufferedBytes) {
    std::string name = dir.File("f");
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += static_cast<char>('a' + i * 7 % 26);
    WriteFileText(name, text);
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_READ);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(StreamLength(h), 100000);
    for (std::int64_t at : {1, 1, 100, 4096, 4097, 20000, 32767, 32768, 40000, 70000, 99999}) {
        ASSERT_EQ(StreamSeek(h, at, 0), at);
        EXPECT_EQ(kqGetByte(h), static_cast<unsigned char>(text[static_cast<std::size_t>(at)]))
            << at;
    }
    EXPECT_EQ(kqGetByte(h), -1);
    EXPECT_EQ(kqEof(h), 16);
    EXPECT_EQ(StreamSeek(h, 100000, 0), 100000);  // where it stands, the mark cleared
    EXPECT_EQ(kqEof(h), 0);
    EXPECT_EQ(StreamSeek(h, 100010, 0), 100010);  // past the end
    EXPECT_EQ(kqGetByte(h), -1);
    EXPECT_EQ(StreamLength(h), 100000);
    EXPECT_EQ(kqCloseFile(h), KQ_OK);

    for (std::int32_t mode : {KQ_OPEN_CREATE | KQ_OPEN_WRITE, KQ_OPEN_APPEND | KQ_OPEN_WRITE,
                              KQ_OPEN_CREATE | KQ_OPEN_READ | KQ_OPEN_WRITE}) {
        WriteFileText(name, "hello");
        h = kqOpenFile(name.c_str(), mode);
        ASSERT_EQ(h, 0);
        std::int64_t start = (mode & KQ_OPEN_CREATE) != 0 ? 0 : 5;
        EXPECT_EQ(StreamWrite(h, "abc", 3), 3u);
        EXPECT_EQ(StreamLength(h), start + 3) << mode;
        EXPECT_EQ(StreamTell(h), start + 3);
        if ((mode & KQ_OPEN_CREATE) != 0) {
            // Written over from the start: the length is the file's.
            ASSERT_EQ(StreamSeek(h, 1, 0), 1);
            EXPECT_EQ(StreamWrite(h, "Z", 1), 1u);
            EXPECT_EQ(StreamLength(h), 3);
        }
        EXPECT_EQ(kqCloseFile(h), KQ_OK);
    }
}

// Inside, offsets are 64-bit and reach every byte of a file past 4 GiB; the
// exported kqTell and kqLseek report the first 2 GiB - 1 and refuse the
// rest with their own code, leaving the stream where it was.  Reads and
// writes report counts, not offsets, and work anywhere.
TEST_F(StreamTableFixture, OffsetsBeyondThirtyTwoBitsAreReachedInsideAndRefusedOutside) {
    std::string name = dir.File("big");
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_CREATE | KQ_OPEN_READ);
    ASSERT_EQ(h, 0);
    constexpr std::int64_t kBig = 5LL << 30;  // sparse
    constexpr std::int64_t kLast32 = 0x7FFFFFFF;
    ASSERT_TRUE(TruncateFile(h, kBig));
    EXPECT_EQ(StreamTell(h), kBig);
    EXPECT_EQ(StreamLength(h), kBig);
    EXPECT_EQ(kqTell(h), KQ_ERR_OFFSET_RANGE);

    struct Case {
        std::int64_t from;  // where the stream stands
        std::int32_t offset;
        std::int32_t origin;
        std::int32_t result;  // kqLseek's
        std::int64_t after;   // where the stream stands then
    };
    const Case cases[] = {
        {0, 0, 2, KQ_ERR_OFFSET_RANGE, 0},                    // the end lies beyond
        {kLast32, 1, 1, KQ_ERR_OFFSET_RANGE, kLast32},        // one byte too far
        {0, 0x7FFFFFFF, 0, 0x7FFFFFFF, kLast32},              // the last reachable
        {3LL << 30, -(1 << 30) - 1, 1, 0x7FFFFFFF, kLast32},  // back from beyond
        {kBig, -1, 2, KQ_ERR_OFFSET_RANGE, kBig},             // near the end
        {kBig, INT32_MIN, 1, KQ_ERR_OFFSET_RANGE, kBig},      // still beyond
        {kBig, 0, 3, -1, kBig},                               // bad origin
        {10, -11, 1, -1, 10},                                 // before the start
    };
    for (const Case &c : cases) {
        ASSERT_EQ(StreamSeek(h, c.from, 0), c.from);
        EXPECT_EQ(kqLseek(h, c.offset, c.origin), c.result) << c.from << " " << c.offset;
        EXPECT_EQ(StreamTell(h), c.after) << c.from << " " << c.offset;
    }

    // Bytes past 4 GiB go in and come back through both faces.
    constexpr std::int64_t kFar = (4LL << 30) + 5;
    ASSERT_EQ(StreamSeek(h, kFar, 0), kFar);
    EXPECT_EQ(StreamWrite(h, "xyz", 3), 3u);
    EXPECT_EQ(kqPutByte('!', h), '!');
    EXPECT_EQ(StreamTell(h), kFar + 4);
    ASSERT_EQ(StreamSeek(h, kFar, 0), kFar);
    char back[3] = {};
    EXPECT_EQ(kqRead(h, back, 3), 3);
    EXPECT_EQ(std::string(back, 3), "xyz");
    EXPECT_EQ(StreamGetByte(h), '!');
    ASSERT_EQ(StreamSeek(h, 0, 2), kBig);
    EXPECT_EQ(kqGetByte(h), -1);
    EXPECT_EQ(kqEof(h), 16);
    EXPECT_TRUE(StreamAtEof(h));
    EXPECT_EQ(StreamSeek(h, -1, 1), kBig - 1);  // clears the mark
    EXPECT_FALSE(StreamAtEof(h));

    // Back inside 2 GiB the exports report as ever.
    ASSERT_TRUE(TruncateFile(h, 10));
    EXPECT_EQ(kqTell(h), 10);
    EXPECT_EQ(kqLseek(h, 0, 2), 10);

    // Handles that name no open stream.
    for (std::int32_t bad : {-1, 5, 20}) {
        EXPECT_EQ(StreamTell(bad), -1);
        EXPECT_EQ(StreamSeek(bad, 0, 0), -1);
        EXPECT_EQ(StreamLength(bad), -1);
        EXPECT_EQ(StreamRead(bad, back, 1), 0u);
        EXPECT_EQ(StreamWrite(bad, back, 1), 0u);
        EXPECT_EQ(StreamGetByte(bad), -1);
        EXPECT_EQ(StreamPutByte(bad, 1), -1);
        EXPECT_FALSE(StreamAtEof(bad));
    }
}

TEST_F(StreamTableFixture, ReadingAWriteOnlyStreamFailsInTheHost) {
    std::string name = dir.File("f");
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_CREATE | KQ_OPEN_WRITE);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(kqWrite(h, "abc", 3), 3);
    ASSERT_EQ(kqLseek(h, 0, 0), 0);
    char buffer[3];
    EXPECT_EQ(kqRead(h, buffer, 3), 0);
    EXPECT_EQ(kqGetByte(h), -1);
}

TEST_F(StreamTableFixture, NamesAreKeptExactlyAndLongNamesAreRefusedNotCut) {
    std::string sub = dir.File("sub");
    ASSERT_TRUE(host::MakeDirectory(sub.c_str()));
    WriteFileText(sub + "/file", "text");
    std::string name = dir.path() + "\\sub\\file";
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_READ);
    ASSERT_EQ(h, 0);
    EXPECT_STREQ(FindStreamEntry(h)->name, name.c_str());  // as given, '\' and all
    EXPECT_EQ(kqGetByte(h), 't');
    EXPECT_EQ(kqCloseFile(h), KQ_OK);

    // A name whose head names an existing file must not reach that file.
    std::string prefix = sub + "/file";
    std::string longName = prefix + std::string(5000, 'y');
    EXPECT_EQ(kqOpenFile(longName.c_str(), KQ_OPEN_READ), KQ_ERR_FAILED);
    EXPECT_EQ(kqOpenFile(longName.c_str(), KQ_OPEN_CREATE | KQ_OPEN_WRITE), KQ_ERR_FAILED);
    EXPECT_EQ(OpenFileExclusive(longName.c_str()), KQ_ERR_FAILED);
    EXPECT_EQ(ReadFileText(prefix), "text");
    EXPECT_EQ(kqOpenFile("", KQ_OPEN_READ), KQ_ERR_FAILED);
    EXPECT_EQ(kqOpenFile(dir.path().c_str(), KQ_OPEN_READ), KQ_ERR_FAILED);  // a directory
}

TEST_F(StreamTableFixture, StreamFileStatusReportsTheNamedFile) {
    std::string name = dir.File("f");
    WriteFileText(name, "12345");
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_READ);
    ASSERT_EQ(h, 0);
    host::FileStatus status;
    ASSERT_EQ(StreamFileStatus(h, &status), KQ_OK);
    EXPECT_EQ(status.size, 5);
    EXPECT_TRUE(status.mode & host::kModeRegular);
    EXPECT_FALSE(status.mode & host::kModeDirectory);
#if !defined(_WIN32)
    // Windows keeps the name of a deleted file until its last handle closes.
    ASSERT_TRUE(host::Remove(name.c_str()));
    EXPECT_EQ(StreamFileStatus(h, &status), KQ_ERR_FAILED);  // the name leads nowhere now
#endif
}

TEST_F(StreamTableFixture, OpenFileExclusiveRefusesAnExistingFile) {
    std::string name = dir.File("work");
    std::int32_t h = OpenFileExclusive(name.c_str());
    ASSERT_EQ(h, 0);
    EXPECT_EQ(kqWrite(h, "new", 3), 3);
    EXPECT_TRUE(SyncFile(h));
    EXPECT_EQ(ReadFileText(name), "new");
    EXPECT_EQ(OpenFileExclusive(name.c_str()), KQ_ERR_FAILED);
    EXPECT_EQ(kqCloseFile(h), KQ_OK);
    EXPECT_EQ(ReadFileText(name), "new");
    EXPECT_EQ(OpenFileExclusive(nullptr), KQ_ERR_INVALID_ARG);

    test::HeapFaultGuard guard;
    std::uint64_t nameCopy =
        AllocationsOfAnOpen([&] { return OpenFileExclusive(dir.File("probe").c_str()); });
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseNth(nameCopy);
    EXPECT_EQ(OpenFileExclusive(dir.File("other").c_str()), KQ_ERR_NO_MEMORY);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    EXPECT_EQ(streamTable.entries[0].inUse, 0);
}

// Inside a held directory the entry carries the full name given, so that the
// file's status is asked where the file is.
TEST_F(StreamTableFixture, OpenFileExclusiveInEntersTheFullName) {
    std::string base = dir.path() + test::kSeparator;
    host::Directory *held = host::OpenDirectoryBeneath(base.c_str(), "sub", true);
    ASSERT_NE(held, nullptr);
    std::string full = dir.File("sub/work");
    std::int32_t h = OpenFileExclusiveIn(held, "work", full.c_str());
    ASSERT_EQ(h, 0);
    EXPECT_EQ(kqWrite(h, "abc", 3), 3);
    EXPECT_TRUE(FlushFile(h));
    host::FileStatus status;
    ASSERT_EQ(StreamFileStatus(h, &status), KQ_OK);
    EXPECT_EQ(status.size, 3);
    EXPECT_EQ(OpenFileExclusiveIn(held, "work", full.c_str()), KQ_ERR_FAILED);
    EXPECT_EQ(OpenFileExclusiveIn(held, "sub/work", full.c_str()), KQ_ERR_FAILED);
    EXPECT_EQ(OpenFileExclusiveIn(nullptr, "work", full.c_str()), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqCloseFile(h), KQ_OK);
    host::CloseDirectory(held);
    EXPECT_EQ(ReadFileText(full), "abc");
}

TEST_F(StreamTableFixture, TruncateFileCutsAndPositions) {
    std::string name = dir.File("f");
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_CREATE | KQ_OPEN_WRITE);
    ASSERT_EQ(h, 0);
    std::vector<std::uint8_t> data = test::RandomBytes(1000, 7);
    ASSERT_EQ(kqWrite(h, data.data(), 1000), 1000);
    ASSERT_TRUE(TruncateFile(h, 100));  // buffered bytes reach the file first
    EXPECT_EQ(kqTell(h), 100);
    EXPECT_EQ(kqPutByte(0xAB, h), 0xAB);
    EXPECT_FALSE(TruncateFile(h, -1));
    EXPECT_EQ(kqCloseFile(h), KQ_OK);
    std::vector<std::uint8_t> expected(data.begin(), data.begin() + 100);
    expected.push_back(0xAB);
    EXPECT_EQ(ReadFileBytes(name), expected);
}

// The engine moves every stored byte through one kqGetByte or kqPutByte, so
// those must stay inside the stream's buffer: bytes put do not reach the
// file before a flush, and bytes got come from what was read ahead, even
// when the file changes underneath.
TEST_F(StreamTableFixture, SingleBytesStayInTheStreamBuffer) {
    std::string written = dir.File("written");
    std::int32_t out = kqOpenFile(written.c_str(), KQ_OPEN_CREATE | KQ_OPEN_WRITE);
    ASSERT_GE(out, 0);
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ(kqPutByte(i, out), i & 0xFF);
    EXPECT_EQ(std::filesystem::file_size(written), 0u);
    EXPECT_EQ(kqTell(out), 4000);
    EXPECT_EQ(kqCloseFile(out), KQ_OK);
    EXPECT_EQ(std::filesystem::file_size(written), 4000u);

    std::string read = dir.File("read");
    WriteFileText(read, "abcdefgh");
    std::int32_t in = kqOpenFile(read.c_str(), KQ_OPEN_READ);
    ASSERT_GE(in, 0);
    EXPECT_EQ(kqGetByte(in), 'a');
    WriteFileText(read, "XXXXXXXX");  // rewritten in place by another stream
    EXPECT_EQ(kqGetByte(in), 'b');
    EXPECT_EQ(kqGetByte(in), 'c');
}

TEST_F(StreamTableFixture, ManySingleBytesRoundTrip) {
    std::string name = dir.File("f");
    std::vector<std::uint8_t> data = test::RandomBytes(200000, 3);
    std::int32_t h = kqOpenFile(name.c_str(), KQ_OPEN_CREATE | KQ_OPEN_READ);
    ASSERT_EQ(h, 0);
    for (std::uint8_t b : data)
        ASSERT_EQ(kqPutByte(b, h), b);
    ASSERT_EQ(kqLseek(h, 0, 0), 0);
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(kqGetByte(h), data[i]) << i;
    EXPECT_EQ(kqGetByte(h), -1);
    EXPECT_EQ(kqEof(h), 16);
}

}  // namespace
}  // namespace kq
