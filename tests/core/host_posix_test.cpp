// host_posix_test.cpp -- the POSIX host layer: names, streams, status, permissions, listings
#include "core/host.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/heap.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_support.h"

namespace kq::host {
namespace {

namespace fs = std::filesystem;
using test::FileExists;
using test::ReadFileBytes;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// Works on its own copy of the name, so the caller keeps the slash spelling to check the result
// with: "a/b" goes in and "a\b" comes out.
std::string Backslashed(std::string name) {
    for (char &c : name) {
        if (c == '/') c = '\\';
    }
    return name;
}

// Holds copies of an entry's fields, because FindNext is handed the same DirectoryEntry again and
// fills it anew for the next name.
struct Listed {
    std::string name;
    std::uint32_t attributes;
    std::int64_t size;
};

// FindFirst already delivers the first entry, so the loop body runs before FindNext is asked. A
// null search has nothing to close and comes back as an empty list, which a readable directory
// cannot give, since it lists at least "." and "..".
std::vector<Listed> ListDirectory(const char *directory) {
    std::vector<Listed> listed;
    DirectoryEntry entry;
    DirectorySearch *search = FindFirst(directory, &entry);
    if (search == nullptr) return listed;
    do {
        listed.push_back({entry.name, entry.attributes, entry.size});
    } while (FindNext(search, &entry));
    EXPECT_FALSE(FindNext(search, &entry));  // stays at the end
    FindClose(search);
    return listed;
}

// A letter and a colon are ordinary characters here, so "c:x.txt" answers 0, the same value that
// CurrentDrive gives for no drive. The FullPath test below relies on the same rule when it keeps
// "C:" as a directory name.
TEST(HostPosix, HasNoDrives) {
    EXPECT_FALSE(HasDriveLetters());
    EXPECT_EQ(CurrentDrive(), 0);
    EXPECT_FALSE(IsRemovable("A:\\"));
    EXPECT_FALSE(IsRemovable("/"));
    EXPECT_EQ(DriveOf("c:x.txt"), 0u);
}

// The files are made out of order, so the order must come from the listing. It goes by byte value:
// '.' before 'C' before 'a', which puts capitals ahead of small letters, and "a" ahead of "a:b"
// because a prefix sorts first.
TEST(HostPosix, DirectoryListingIsSortedWithDotsAndAttributes) {
    TempDir dir;
    WriteFileText(dir.File("b"), "bb");
    WriteFileText(dir.File("a"), "a");
    WriteFileText(dir.File("C"), "");
    WriteFileText(dir.File(".hidden"), "hhh");
    WriteFileText(dir.File("a:b"), "colon");
    WriteFileText(dir.File("ro"), "r");
    ASSERT_TRUE(SetReadOnly(dir.File("ro").c_str(), true));
    ASSERT_TRUE(MakeDirectory(dir.File("sub").c_str()));
    fs::create_symlink(dir.File("a"), dir.File("link"));
    fs::create_symlink(dir.File("nowhere"), dir.File("dangling"));

    // The positions matter as well as the names: the size checks below pick entries 2, 6 and 7. An
    // entry added ahead of them shifts those indexes.
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {".", kAttrDirectory},
        {"..", kAttrDirectory},
        {".hidden", 0},
        {"C", 0},
        {"a", 0},
        {"a:b", 0},
        {"b", 0},
        {"link", 0},
        {"ro", kAttrReadOnly},
        {"sub", kAttrDirectory},
    };
    // Every spelling of the directory lists the same entries; the dangling
    // link is left out.
    for (const std::string &spelling :
         {dir.path(), dir.path() + "/", Backslashed(dir.path()) + "\\"}) {
        SCOPED_TRACE(spelling);
        std::vector<Listed> listed = ListDirectory(spelling.c_str());
        // A fatal check, because the loop below indexes listed by the length of expected and would
        // run past the end of a shorter list.
        ASSERT_EQ(listed.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(listed[i].name, expected[i].first);
            EXPECT_EQ(listed[i].attributes, expected[i].second) << listed[i].name;
        }
        EXPECT_EQ(listed[2].size, 3);  // .hidden
        EXPECT_EQ(listed[6].size, 2);  // b
        EXPECT_EQ(listed[7].size, 1);  // link: the file it leads to
    }
}

// Reading opens without waiting: a FIFO without a writer opens at once and
// reads as empty, instead of holding the caller in open().
TEST(HostPosix, AFifoOpensForReadingWithoutWaiting) {
    TempDir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // POSIX lets a plain open for reading wait until a writer comes. None comes here, so a host
    // layer that waited would hang the test at this call instead of failing it.
    Stream *stream = OpenStream(fifo.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    char byte = 0;
    EXPECT_EQ(ReadBlock(stream, &byte, 1), 0u);
    EXPECT_TRUE(CloseStream(stream));
    // A regular file still reads as before.
    WriteFileText(dir.path() + "/plain", "plain");
    stream = OpenStream((dir.path() + "/plain").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    char text[8] = {};
    // Eight bytes are asked of a five-byte file, so the short count is how the end shows.
    EXPECT_EQ(ReadBlock(stream, text, sizeof text), 5u);
    EXPECT_TRUE(CloseStream(stream));
}

TEST(HostPosix, ListingOfTheCurrentDirectoryAndOfNothing) {
    // The argument true makes the temporary directory the current one, which is why the bare name
    // "only" lands in it. The three entries are ".", ".." and "only", and a null name lists the
    // same place as an empty one.
    TempDir dir(true);
    WriteFileText("only", "x");
    std::vector<Listed> listed = ListDirectory("");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].name, "only");
    EXPECT_EQ(ListDirectory(nullptr).size(), 3u);

    DirectoryEntry entry;
    // Starts at the opposite value, so the kNone expected below must have been written by
    // FindFirst. A missing directory gives null too, and the fault is what tells it from refused
    // memory.
    ListingFault fault = ListingFault::kRefused;
    EXPECT_EQ(FindFirst("absent", &entry, &fault), nullptr);
    EXPECT_EQ(fault, ListingFault::kNone);
    EXPECT_EQ(FindFirst("only", &entry), nullptr);  // a file is no directory
}

// The 300 files make the listing big enough to need several allocations, so the sweep also meets
// refusals with a listing partly built, when there are earlier blocks to give back.
TEST(HostPosix, RefusedListingMemoryLeaksNothing) {
    TempDir dir;
    for (int i = 0; i < 300; ++i)
        WriteFileText(dir.File("file" + std::to_string(i)), "");
    test::HeapFaultGuard guard;
    // The baseline is taken after the files are written and before the first listing. The check
    // after a run compares against it, whether the listing failed or succeeded.
    std::uint64_t live = heap_testing::LiveBlocks();
    // Refuse each allocation of a listing in turn.
    DirectoryEntry entry;
    ListingFault fault = ListingFault::kNone;
    DirectorySearch *search = nullptr;
    auto list = [&] {
        // Cleared before the call, so a refusal left from an earlier run cannot pass for the
        // answer of this one.
        fault = ListingFault::kNone;
        search = FindFirst(dir.path().c_str(), &entry, &fault);
    };
    auto check = [&](const test::SweepRun &run) {
        // A refused listing is told apart from an empty one.
        EXPECT_EQ(fault == ListingFault::kRefused, search == nullptr);
        if (search != nullptr) {
            EXPECT_GT(run.n, 3u);
            // Starts at 1 because FindFirst has already delivered an entry. The total is 300 files
            // plus "." and "..", so 302: a listing that succeeds must be whole.
            std::size_t count = 1;
            while (FindNext(search, &entry))
                ++count;
            EXPECT_EQ(count, 302u);
            // Has to come before the block count below, since an open search still holds its
            // memory.
            FindClose(search);
        }
        EXPECT_EQ(heap_testing::LiveBlocks(), live);
    };
    test::SweepFaults(test::Fault::kAllocation, list, check, 100);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
}

// Root may write to a file whatever its bits say, so asking the system for access would give root
// a different answer. The test holds CanReadAndWrite to the bits themselves, and follows one file
// through 0666, 0444, 0644, 0755 and 0555.
TEST(HostPosix, ReadOnlyFollowsThePermissionBitsEvenForRoot) {
    TempDir dir;
    std::string name = dir.File("f");
    WriteFileText(name, "x");
    fs::permissions(name, fs::perms(0666));
    EXPECT_TRUE(CanReadAndWrite(name.c_str()));

    // Takes the write bit from owner, group and others alike: 0666 without 0222 is 0444.
    ASSERT_TRUE(SetReadOnly(name.c_str(), true));
    EXPECT_EQ(fs::status(name).permissions(), fs::perms(0444));
    EXPECT_FALSE(CanReadAndWrite(name.c_str()));
    FileStatus status;
    ASSERT_TRUE(GetFileStatus(name.c_str(), &status));
    // The group's and others' bits come with the owner's.
    EXPECT_EQ(status.mode, kModeRegular | 0444);

    // Setting and clearing is no round trip. 0444 gains 0200 and becomes 0644, so the group and
    // others do not get back the write bits they had under 0666.
    ASSERT_TRUE(SetReadOnly(name.c_str(), false));
    EXPECT_EQ(fs::status(name).permissions(), fs::perms(0644));  // the owner's bit only
    EXPECT_TRUE(CanReadAndWrite(name.c_str()));

    fs::permissions(name, fs::perms(0755));
    // 0755 without 0222 is 0555: the execute bits stay. The backslash spelling must reach the same
    // file.
    ASSERT_TRUE(SetReadOnly(Backslashed(name).c_str(), true));
    EXPECT_EQ(fs::status(name).permissions(), fs::perms(0555));  // others kept

    EXPECT_FALSE(CanReadAndWrite(dir.File("absent").c_str()));
    EXPECT_FALSE(SetReadOnly(dir.File("absent").c_str(), true));
}

TEST(HostPosix, FileStatusMapsModeSizeAndTimes) {
    TempDir dir;
    std::string name = dir.File("f");
    WriteFileText(name, "12345");
    // Fixes the bits, so the exact comparison of the mode below does not depend on the umask. With
    // 0700 the group and others add nothing to the owner's three flags.
    fs::permissions(name, fs::perms(0700));
    // One value in seconds sets both the write and the access time. It comes after the text is
    // written, because a later write would move the write time again.
    ASSERT_TRUE(SetFileTimes(name.c_str(), 1000000000));
    FileStatus status;
    ASSERT_TRUE(GetFileStatus(name.c_str(), &status));
    EXPECT_EQ(status.mode, kModeRegular | kModeRead | kModeWrite | kModeExecute);
    EXPECT_EQ(status.size, 5);
    EXPECT_EQ(status.writeTime, 1000000000);
    EXPECT_EQ(status.accessTime, 1000000000);

    fs::permissions(dir.path(), fs::perms(0700));
    ASSERT_TRUE(GetFileStatus(dir.path().c_str(), &status));
    EXPECT_EQ(status.mode, kModeDirectory | kModeRead | kModeWrite | kModeExecute);

    EXPECT_FALSE(GetFileStatus(dir.File("absent").c_str(), &status));
    EXPECT_TRUE(Exists(name.c_str()));
    EXPECT_TRUE(Exists(dir.path().c_str()));
    EXPECT_FALSE(Exists(dir.File("absent").c_str()));
}

TEST(HostPosix, BackslashNamesReachTheRightFile) {
    TempDir dir;
    // The names go in with backslashes and the results are looked up with slashes. On POSIX a
    // backslash is a legal character in a file name, so an untranslated name would make one oddly
    // named entry and the slash lookups would miss it.
    std::string sub = Backslashed(dir.File("sub"));
    ASSERT_TRUE(MakeDirectory(sub.c_str()));
    EXPECT_TRUE(fs::is_directory(dir.File("sub")));

    Stream *stream = OpenStream((sub + "\\f.txt").c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(WriteBlock(stream, "abc", 3), 3u);
    // Closed before the file is read by name, because the three bytes may still be in the stream's
    // buffer until then.
    EXPECT_TRUE(CloseStream(stream));
    EXPECT_EQ(ReadFileText(dir.File("sub/f.txt")), "abc");
    EXPECT_TRUE(Exists((sub + "\\f.txt").c_str()));

    ASSERT_TRUE(Rename((sub + "\\f.txt").c_str(), (sub + "\\g.txt").c_str()));
    EXPECT_EQ(ReadFileText(dir.File("sub/g.txt")), "abc");
    ASSERT_TRUE(Remove((sub + "\\g.txt").c_str()));
    EXPECT_FALSE(FileExists(dir.File("sub/g.txt")));
    EXPECT_TRUE(SyncDirectory(sub.c_str()));
}

TEST(HostPosix, RenameReplacesRemoveKeepsDirectories) {
    TempDir dir;
    WriteFileText(dir.File("new"), "new");
    WriteFileText(dir.File("old"), "old");
    ASSERT_TRUE(Rename(dir.File("new").c_str(), dir.File("old").c_str()));
    EXPECT_EQ(ReadFileText(dir.File("old")), "new");
    EXPECT_FALSE(FileExists(dir.File("new")));
    // The first rename has moved "new" away, so this one has no source and must fail.
    EXPECT_FALSE(Rename(dir.File("new").c_str(), dir.File("x").c_str()));
    EXPECT_FALSE(Remove(dir.File("absent").c_str()));
    ASSERT_TRUE(MakeDirectory(dir.File("d").c_str()));
    EXPECT_FALSE(MakeDirectory(dir.File("d").c_str()));
    // The directory is empty, so the C library's remove() would delete it on POSIX. This Remove
    // must refuse it all the same.
    EXPECT_FALSE(Remove(dir.File("d").c_str()));
    EXPECT_TRUE(fs::is_directory(dir.File("d")));
    EXPECT_FALSE(SyncDirectory(dir.File("absent").c_str()));
}

TEST(HostPosix, SymbolicLinks) {
    TempDir dir;
    WriteFileText(dir.File("f"), "x");
    fs::create_symlink(dir.File("f"), dir.File("l"));
    EXPECT_TRUE(IsSymbolicLink(dir.File("l").c_str()));
    EXPECT_FALSE(IsSymbolicLink(dir.File("f").c_str()));
    EXPECT_FALSE(IsSymbolicLink(dir.File("absent").c_str()));
    // Whether anything stands there, for a caller testing a path component
    // by component: nothing below a missing one can be a link.
    bool missing = true;
    // missing starts as true, so the false expected next must have been written by the call and
    // not left over. The calls below then flip it to true at the first absent name.
    EXPECT_TRUE(IsSymbolicLink(dir.File("l").c_str(), &missing));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(IsSymbolicLink(dir.File("f").c_str(), &missing));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(IsSymbolicLink(dir.File("absent").c_str(), &missing));
    EXPECT_TRUE(missing);
    EXPECT_FALSE(IsSymbolicLink(dir.File("absent/below").c_str(), &missing));
    EXPECT_TRUE(missing);
    // Here the parent exists but is a regular file. The system reports that differently from an
    // absent name, yet it must count as missing too, since nothing can stand below a file.
    EXPECT_FALSE(IsSymbolicLink(dir.File("f/below").c_str(), &missing));
    EXPECT_TRUE(missing);
}

// The path is worked out from the text alone: "x\..\y" drops x although no x exists. The result
// must also fit the caller's buffer with its terminator, or the call fails.
TEST(HostPosix, FullPathIsLexicalAndBounded) {
    TempDir dir(true);
    // Expected paths are built from what the system calls the current directory and not from
    // dir.path(), because the two spellings can differ when the temporary path runs through a
    // link.
    std::string cwd = fs::current_path().string();
    struct Case {
        std::string name;
        std::string expected;
    };
    // In the case "\a\b\..\..\..", the first two ".." take away b and a, and the third finds
    // nothing left and stays at "/". Repeated and final separators vanish, except for the one that
    // is the root itself.
    const Case cases[] = {
        {"x\\..\\y\\.\\z", cwd + "/y/z"},
        {"new.txt", cwd + "/new.txt"},
        {"a/b/", cwd + "/a/b"},
        {"", cwd},
        {".", cwd},
        {"/a//b/../c", "/a/c"},
        {"\\a\\b\\..\\..\\..", "/"},
        {"/..", "/"},
        {"/", "/"},
        {"C:\\dir", cwd + "/C:/dir"},
    };
    for (const Case &c : cases) {
        char buffer[4096];
        ASSERT_TRUE(FullPath(c.name.c_str(), buffer, sizeof buffer)) << c.name;
        EXPECT_EQ(std::string(buffer), c.expected) << c.name;
    }
    std::string expected = cwd + "/name";
    // Exactly the length of the path plus one byte for the terminator. This size must succeed and
    // one byte less must fail, which pins the bound from both sides.
    std::vector<char> buffer(expected.size() + 1);
    EXPECT_TRUE(FullPath("name", buffer.data(), buffer.size()));
    EXPECT_EQ(std::string(buffer.data()), expected);
    EXPECT_FALSE(FullPath("name", buffer.data(), buffer.size() - 1));
    EXPECT_FALSE(FullPath("name", buffer.data(), 0));
    EXPECT_FALSE(FullPath(nullptr, buffer.data(), buffer.size()));
}

TEST(HostPosix, CurrentDirectory) {
    TempDir dir(true);
    std::string cwd = fs::current_path().string();
    // The same exact fit as for FullPath: the path and its terminator, with nothing to spare.
    std::vector<char> buffer(cwd.size() + 1);
    ASSERT_TRUE(CurrentDirectory(buffer.data(), buffer.size()));
    EXPECT_EQ(std::string(buffer.data()), cwd);
    EXPECT_FALSE(CurrentDirectory(buffer.data(), buffer.size() - 1));
}

TEST(HostPosix, CreateStreamExclusiveRefusesAnExistingFile) {
    TempDir dir;
    std::string name = dir.File("work");
    WriteFileText(name, "keep");
    EXPECT_EQ(CreateStreamExclusive(name.c_str()), nullptr);
    // The refusal must come before any truncation, so the old text has to be intact.
    EXPECT_EQ(ReadFileText(name), "keep");

    std::string fresh = dir.File("fresh");
    Stream *stream = CreateStreamExclusive(Backslashed(fresh).c_str());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(PutByte(stream, 'z'), 'z');
    EXPECT_TRUE(CloseStream(stream));
    EXPECT_EQ(ReadFileText(fresh), "z");
    // A missing parent directory is not made on the way.
    EXPECT_EQ(CreateStreamExclusive(dir.File("absent/x").c_str()), nullptr);
}

TEST(HostPosix, OpenStreamRefusesDirectoriesAndMissingFiles) {
    TempDir dir;
    // "rb" is the mode to watch: on Linux fopen can open a directory for reading and fail only at
    // the first read, so the refusal cannot be left to fopen for that mode.
    for (const char *mode : {"rb", "r+b", "ab", "wb"}) {
        EXPECT_EQ(OpenStream(dir.path().c_str(), mode), nullptr) << mode;
    }
    EXPECT_EQ(OpenStream(dir.File("absent").c_str(), "rb"), nullptr);
    EXPECT_EQ(OpenStream(nullptr, "rb"), nullptr);
}

// Writes may still sit in the stream's buffer when the cut is asked for. They must go out first,
// or they would be written after the cut and lengthen the file again.
TEST(HostPosix, TruncateStreamFlushesCutsAndPositions) {
    TempDir dir;
    std::string name = dir.File("f");
    Stream *stream = OpenStream(name.c_str(), "w+b");
    ASSERT_NE(stream, nullptr);
    std::vector<std::uint8_t> data = test::RandomBytes(100000, 11);
    ASSERT_EQ(WriteBlock(stream, data.data(), data.size()), data.size());
    ASSERT_TRUE(TruncateStream(stream, 70000));
    // The position moves back from 100000 to the new end, so "tail" lands at 70000 with no gap and
    // the file becomes 70004 bytes long.
    EXPECT_EQ(TellStream(stream), 70000);
    EXPECT_EQ(ReadFileText(name).size(), 70000u);
    ASSERT_EQ(WriteBlock(stream, "tail", 4), 4u);
    // Pushes the four buffered bytes out, because the check below reads the file by name and not
    // through this stream.
    ASSERT_TRUE(SyncStream(stream));
    std::vector<std::uint8_t> expected(data.begin(), data.begin() + 70000);
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(ReadFileBytes(name), expected);
    // Growing leaves zero bytes.
    ASSERT_TRUE(TruncateStream(stream, 80000));
    // 70004 is the first byte after "tail", and so the first of those that growing to 80000 added.
    ASSERT_TRUE(SeekStream(stream, 70004, 0));
    EXPECT_EQ(GetByte(stream), 0);
    EXPECT_TRUE(CloseStream(stream));
}

// Each stream buffers through a block of the heap, released at close; when
// the heap refuses it, or more streams are open than there are slots for,
// the stream still works on stdio's own buffer.
TEST(HostPosix, StreamBuffersComeFromTheHeapAndNeverFailAnOpen) {
    TempDir dir;
    test::HeapFaultGuard guard;
    const std::vector<std::uint8_t> data = test::RandomBytes(100000, 5);
    std::uint64_t live = heap_testing::LiveBlocks();
    // The seek between the write and the read is required by C for a stream open for update,
    // besides going back to the start. A fatal check in here leaves only the lambda, not the test.
    auto roundTrip = [&](Stream *stream) {
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(WriteBlock(stream, data.data(), data.size()), data.size());
        EXPECT_TRUE(SeekStream(stream, 0, 0));
        std::vector<std::uint8_t> back(data.size());
        EXPECT_EQ(ReadBlock(stream, back.data(), back.size()), back.size());
        EXPECT_EQ(back, data);
    };
    // The refused pass comes second because nothing in the loop lifts the refusal again. It
    // reopens the same names, which "w+b" empties first.
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        if (refused) heap_testing::RefuseAll();
        std::vector<Stream *> streams;
        for (int i = 0; i < 40; ++i) {
            // Appended rather than "s" + to_string(i): g++ 12 at -O3 warns falsely
            // (-Wrestrict) on operator+ of a one-character literal and a temporary.
            std::string name = "s";
            name += std::to_string(i);
            streams.push_back(OpenStream(dir.File(name).c_str(), "w+b"));
            ASSERT_NE(streams.back(), nullptr) << i;
        }
        // 40 streams are open but the count rises by 32, one block for each slot. The other eight
        // run on stdio's buffer, and in the refused pass all 40 do.
        EXPECT_EQ(heap_testing::LiveBlocks(), refused ? live : live + 32);
        // In the first pass the first stream has a heap block and the last, opened when the slots
        // were full, has none, so both kinds of buffer carry the data.
        roundTrip(streams.front());
        roundTrip(streams.back());
        // The file name differs between the passes because exclusive creation would refuse one
        // left by the first. This is the 41st open stream, so it has no slot either.
        Stream *exclusive = CreateStreamExclusive(dir.File(refused ? "x1" : "x2").c_str());
        EXPECT_NE(exclusive, nullptr);
        EXPECT_EQ(PutByte(exclusive, 'q'), 'q');
        EXPECT_TRUE(CloseStream(exclusive));
        for (Stream *stream : streams)
            EXPECT_TRUE(CloseStream(stream));
        // Also shows that the streams without a heap block release nothing they did not take.
        EXPECT_EQ(heap_testing::LiveBlocks(), live);
        EXPECT_EQ(ReadFileBytes(dir.File("s0")), data);
    }
}

TEST(HostPosix, StreamBytesAndPositions) {
    TempDir dir;
    std::string name = dir.File("f");
    WriteFileText(name, "xyz");
    Stream *stream = OpenStream(name.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // Origin 2 counts from the end and origin 0 from the start, so -1 in a three-byte file is
    // offset 2, the 'z'.
    EXPECT_TRUE(SeekStream(stream, -1, 2));
    EXPECT_EQ(GetByte(stream), 'z');
    // Reading the last byte does not set the end mark. The read that finds nothing and returns -1
    // sets it, and a seek clears it again.
    EXPECT_FALSE(StreamAtEof(stream));
    EXPECT_EQ(GetByte(stream), -1);
    EXPECT_TRUE(StreamAtEof(stream));
    EXPECT_TRUE(SeekStream(stream, 0, 0));
    EXPECT_FALSE(StreamAtEof(stream));
    // 7 is no known origin. The refused seek leaves the position at 0, which is why the next read
    // still gets all three bytes.
    EXPECT_FALSE(SeekStream(stream, 0, 7));
    char buffer[8];
    EXPECT_EQ(ReadBlock(stream, buffer, sizeof buffer), 3u);
    EXPECT_EQ(TellStream(stream), 3);
    EXPECT_TRUE(CloseStream(stream));
}

// A caller may ask about room for a file before it exists. In "not/yet/there.txt" even the
// directories are absent, and the answer must still be a positive size and not a failure.
TEST(HostPosix, FreeSpaceOfExistingAndFuturePaths) {
    TempDir dir;
    std::int64_t here = FreeSpace(dir.path().c_str());
    EXPECT_GT(here, 0);
    EXPECT_GT(FreeSpace(dir.File("not/yet/there.txt").c_str()), 0);
    EXPECT_GT(FreeSpace(Backslashed(dir.File("file")).c_str()), 0);
    EXPECT_GT(FreeSpace(""), 0);
}

TEST(HostPosix, LongNamesAreRefused) {
    TempDir dir;
    WriteFileText(dir.File("f"), "x");
    // More than 5000 bytes, beyond the usual path limit of 4096 on Linux. The calls must fail
    // outright and not act on a shortened name.
    std::string longName = dir.File("f") + std::string(5000, 'q');
    FileStatus status;
    EXPECT_EQ(OpenStream(longName.c_str(), "rb"), nullptr);
    EXPECT_FALSE(GetFileStatus(longName.c_str(), &status));
    EXPECT_FALSE(Exists(longName.c_str()));
    EXPECT_FALSE(Remove(longName.c_str()));
    EXPECT_TRUE(FileExists(dir.File("f")));
    char buffer[64];
    EXPECT_FALSE(FullPath(longName.c_str(), buffer, sizeof buffer));
}

// Writes text into a new file name inside directory; false when the host
// refused the file.
bool CreateIn(Directory *directory, const char *name, const std::string &text) {
    // Null stands for an existing name, a link at that name and a name that is more than one
    // component alike. The result otherwise is that of the close, when buffered text goes out to
    // the file.
    Stream *stream = CreateStreamIn(directory, name);
    if (stream == nullptr) return false;
    WriteBlock(stream, text.data(), text.size());
    return CloseStream(stream);
}

TEST(HostPosix, DirectoriesBeneathAreMadeAndWorkedInByHandle) {
    TempDir dir;
    std::string base = dir.path() + "/";
    // Without make a missing component is refused and nothing is made.
    EXPECT_EQ(OpenDirectoryBeneath(base.c_str(), "a/b", false), nullptr);
    EXPECT_FALSE(fs::exists(dir.File("a")));
    // Repeated, final and library ('\') separators all separate.
    Directory *held = OpenDirectoryBeneath(base.c_str(), "a//b\\c/", true);
    // The spelling "a//b\c/" gives the three components a, b and c. The names used with the handle
    // from here on are relative to c.
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(fs::is_directory(dir.File("a/b/c")));
    ASSERT_TRUE(CreateIn(held, "new.tmp", "data"));
    EXPECT_FALSE(CreateIn(held, "new.tmp", "again"));  // exclusive
    EXPECT_EQ(ReadFileText(dir.File("a/b/c/new.tmp")), "data");
    WriteFileText(dir.File("a/b/c/old.txt"), "old");
    // Replaces the existing old.txt, unlike creation, which refuses a name already taken. That
    // pair lets a caller write a temporary file and then put it in place.
    EXPECT_TRUE(RenameIn(held, "new.tmp", "old.txt"));
    EXPECT_EQ(ReadFileText(dir.File("a/b/c/old.txt")), "data");
    EXPECT_TRUE(SetFileTimesIn(held, "old.txt", 1000000000));
    EXPECT_TRUE(SetReadOnlyIn(held, "old.txt", true));
    FileStatus status;
    ASSERT_TRUE(GetFileStatus(dir.File("a/b/c/old.txt").c_str(), &status));
    EXPECT_EQ(status.writeTime, 1000000000);
    EXPECT_EQ(status.mode & kModeWrite, 0);
    EXPECT_TRUE(SetReadOnlyIn(held, "old.txt", false));
    EXPECT_TRUE(RemoveIn(held, "old.txt"));
    EXPECT_FALSE(RemoveIn(held, "old.txt"));
    // A name is one component: nothing reaches past the held directory.
    for (const char *name : {"", "x/y", "..\\x", "../x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CreateStreamIn(held, name), nullptr);
        EXPECT_FALSE(RenameIn(held, name, "z"));
        EXPECT_FALSE(RemoveIn(held, name));
    }
    // new.tmp was renamed and old.txt removed, so an empty directory also shows that the refused
    // names left nothing behind.
    EXPECT_TRUE(fs::is_empty(dir.File("a/b/c")));
    CloseDirectory(held);
    // The empty base is the current directory, the empty below the base.
    {
        TempDir current(true);
        held = OpenDirectoryBeneath("", "", false);
        ASSERT_NE(held, nullptr);
        EXPECT_TRUE(CreateIn(held, "here", "h"));
        CloseDirectory(held);
        EXPECT_EQ(ReadFileText(current.File("here")), "h");
    }
}

// A held directory knows whether its name still leads to it, and a file it
// made takes its mode and times through the open stream.
TEST(HostPosix, AHeldDirectoryTellsWhetherItStillStandsAtItsName) {
    TempDir dir;
    std::string base = dir.path() + "/";
    // Opened with make, so "sub" comes into being here and the handle refers to that very
    // directory, whatever later happens to its name.
    Directory *held = OpenDirectoryBeneath(base.c_str(), "sub", true);
    ASSERT_NE(held, nullptr);
    const std::string name = dir.File("sub");
    EXPECT_TRUE(HoldsDirectoryAt(held, name.c_str()));
    EXPECT_TRUE(HoldsDirectoryAt(held, (name + "\\").c_str()));
    Stream *stream = CreateStreamIn(held, "made");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(WriteBlock(stream, "abc", 3), 3u);
    // Written before the times are set, and the group's write bit masked.
    EXPECT_TRUE(SetModeAndTimesOf(stream, 0664, 0022, 1000000000));
    EXPECT_TRUE(CloseStream(stream));
    struct stat info;
    ASSERT_EQ(::stat(dir.File("sub/made").c_str(), &info), 0);
    // The mode asked for is 0664 and the mask 0022 takes out the group's write bit, which leaves
    // 0644.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // The time is checked after the close: had the three bytes still been buffered when the times
    // were set, writing them out at the close would have moved it.
    EXPECT_EQ(info.st_mtime, 1000000000);
    EXPECT_EQ(info.st_size, 3);
    // Moved away, and another directory put in its place: no longer held.
    fs::rename(name, dir.File("moved"));
    EXPECT_FALSE(HoldsDirectoryAt(held, name.c_str()));
    // The name leads to a directory again but to a different one, so it is not enough that some
    // directory exists there. The handle keeps the first one, now found at "moved".
    fs::create_directory(name);
    EXPECT_FALSE(HoldsDirectoryAt(held, name.c_str()));
    EXPECT_TRUE(HoldsDirectoryAt(held, dir.File("moved").c_str()));
    CloseDirectory(held);
}

// The base is the caller's and may be a link; below it no link is followed,
// not even with make, and a link at a file's name is never written through.
TEST(HostPosix, LinksBeneathTheBaseAreNeverFollowed) {
    TempDir dir;
    fs::create_directories(dir.File("real/sub"));
    fs::create_directories(dir.File("outside"));
    WriteFileText(dir.File("outside/file"), "outside");
    // The layout: base leads to real, and real/sub holds three links that lead into outside, one
    // to a directory, one to a file and one to a name that does not exist. Whatever follows one of
    // them leaves a trace in outside.
    fs::create_directory_symlink(dir.File("real"), dir.File("base"));
    fs::create_directory_symlink(dir.File("outside"), dir.File("real/sub/link"));
    fs::create_symlink(dir.File("outside/file"), dir.File("real/sub/file"));
    fs::create_symlink(dir.File("outside/made"), dir.File("real/sub/dangling"));

    std::string base = dir.File("base") + "/";
    EXPECT_EQ(OpenDirectoryBeneath(base.c_str(), "sub/link", true), nullptr);
    EXPECT_EQ(OpenDirectoryBeneath(base.c_str(), "sub/link/deeper", true), nullptr);
    EXPECT_EQ(OpenDirectoryBeneath(base.c_str(), "sub/file", true), nullptr);
    Directory *held = OpenDirectoryBeneath(base.c_str(), "sub", false);
    ASSERT_NE(held, nullptr);
    // Following this link would create outside/made. Exclusive creation fails on a link even when
    // its target is absent.
    EXPECT_EQ(CreateStreamIn(held, "dangling"), nullptr);
    EXPECT_FALSE(SetReadOnlyIn(held, "file", true));
    SetFileTimesIn(held, "file", 1000000000);  // stamps the link itself, if anything
    // Renaming over a link replaces the link itself.
    ASSERT_TRUE(CreateIn(held, "new", "new"));
    EXPECT_TRUE(RenameIn(held, "new", "file"));
    CloseDirectory(held);

    EXPECT_FALSE(fs::is_symlink(dir.File("real/sub/file")));
    EXPECT_EQ(ReadFileText(dir.File("real/sub/file")), "new");
    EXPECT_EQ(ReadFileText(dir.File("outside/file")), "outside");
    FileStatus status;
    ASSERT_TRUE(GetFileStatus(dir.File("outside/file").c_str(), &status));
    // The file outside must still be writable and keep its own time, which shows that neither the
    // read-only call nor the time stamp passed through the link.
    EXPECT_NE(status.mode & kModeWrite, 0);
    EXPECT_NE(status.writeTime, 1000000000);
    // One entry, the original file: neither "made" nor "deeper" was created there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("outside")), fs::directory_iterator()),
              1);
}

// What the handle names was fixed when it was opened: a component renamed
// away and replaced by a link afterwards changes nothing for it.
TEST(HostPosix, AHeldDirectoryStaysPutWhenItsNameIsSwapped) {
    TempDir dir;
    fs::create_directories(dir.File("out/sub"));
    fs::create_directories(dir.File("outside"));
    std::string base = dir.File("out") + "/";
    Directory *held = OpenDirectoryBeneath(base.c_str(), "sub", false);
    ASSERT_NE(held, nullptr);
    fs::rename(dir.File("out/sub"), dir.File("out/moved"));
    // From here the path out/sub leads to outside. Work that looked the path up again would put
    // its file there, while work by handle goes to the directory now called out/moved.
    fs::create_directory_symlink(dir.File("outside"), dir.File("out/sub"));
    ASSERT_TRUE(CreateIn(held, "a.tmp", "a"));
    EXPECT_TRUE(RenameIn(held, "a.tmp", "a"));
    EXPECT_TRUE(SetFileTimesIn(held, "a", 1000000000));
    CloseDirectory(held);
    EXPECT_EQ(ReadFileText(dir.File("out/moved/a")), "a");
    EXPECT_TRUE(fs::is_empty(dir.File("outside")));
}

TEST(HostPosix, ARefusedDirectoryHandleMakesNothing) {
    TempDir dir;
    std::string base = dir.path() + "/";
    test::HeapFaultGuard guard;
    std::uint64_t live = heap_testing::LiveBlocks();
    // Fails the first allocation of the call. The memory has to be obtained before any directory
    // is made, or the refusal would leave "a" behind.
    heap_testing::RefuseNth(1);
    bool refused = false;
    EXPECT_EQ(OpenDirectoryBeneath(base.c_str(), "a/b", true, &refused), nullptr);
    // Ends the refusal, so the next failure comes from the missing base and not from the heap.
    heap_testing::Reset();
    EXPECT_TRUE(refused);
    EXPECT_FALSE(fs::exists(dir.File("a")));
    // A directory that cannot be reached is no refusal.
    EXPECT_EQ(OpenDirectoryBeneath(dir.File("missing/").c_str(), "a", true, &refused), nullptr);
    // refused was still true from the first call, so the second call must have cleared it itself.
    EXPECT_FALSE(refused);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
}

}  // namespace
}  // namespace kq::host
