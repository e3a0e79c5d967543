// paths_test.cpp -- name splitting, stored names, work names, file utilities and the exports
#include "util/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/heap.h"
#include "core/host.h"
#include "kq.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

namespace fs = std::filesystem;
using test::FileExists;
using test::HeapFaultGuard;
using test::TempDir;
using test::WriteFileText;

// Whole-path forms of util's operations, over the same host calls; the
// library itself works through FullPathInto and the forms inside a held
// directory.
char *FullPathCopy(const char *name) {
    // One byte more than the longest full path, for the terminator. The result is a heap copy the
    // caller releases with HeapRelease. Null stands for both a name that cannot be resolved and a
    // refused heap, so callers cannot tell the two apart.
    char buffer[kMaxFullPath + 1];
    return FullPathInto(name, buffer) ? HeapCopyString(buffer) : nullptr;
}

// A null name is answered here with false, so it never reaches the host call.
bool SetFileTimes(const char *name, std::int64_t time) {
    return name != nullptr && host::SetFileTimes(name, time);
}

// Read-only when mode lacks KQ_MODE_WRITE, else writable.
bool SetFileMode(const char *name, std::uint32_t mode) {
    // The host takes a read-only flag, the inverse of the write bit, so a mode of 0 asks for a
    // read-only file. The other bits of the mode play no part.
    return name != nullptr && host::SetReadOnly(name, (mode & KQ_MODE_WRITE) == 0);
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in the test body,
// ahead of any work that needs drives. In a helper it would end only the helper.
#define SKIP_WITHOUT_DRIVES() \
    if (!host::HasDriveLetters()) GTEST_SKIP() << "host without drive letters"

// A heap string from the library, released on scope exit.
struct Owned {
    // May be null when the library call failed; tests that expect failure compare the raw pointer
    // instead.
    char *text;
    explicit Owned(char *t) : text(t) {}
    ~Owned() { HeapRelease(text); }
    // A copy would hold the same pointer, and both destructors would release one block twice.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    // Null becomes a visible text, so a failed call shows up as a failed comparison; building a
    // std::string from a null pointer is undefined.
    std::string str() const { return text != nullptr ? text : "<null>"; }
};

// The cut is made inside the buffer, which leaves the string's own size unchanged. Returning
// c_str() builds a new string that ends at the first terminator: "sub\a.txt" has 9 characters
// before and after the cut, but the result is the 4 of "sub\".
std::string CutCopy(const char *path) {
    std::string copy = path;
    CutToDirectory(copy.data());
    return copy.c_str();
}

// ---- exported utilities ---------------------------------------------------

TEST(Trim, RemovesTrailingBlanksOnly) {
    struct Case {
        const char *text;
        const char *trimmed;
    };
    // Only the space counts as a blank. A tab stops the trimming, so "a\t " loses its space and
    // keeps the tab, and leading spaces stay.
    const Case cases[] = {
        {"a b  ", "a b"}, {"   ", ""}, {"", ""}, {"a\t", "a\t"}, {"a\t ", "a\t"}, {" a", " a"},
    };
    for (const Case &c : cases) {
        // Trimming writes into the text, so it needs a writable copy. The pointer returned is the
        // one passed in, not a new string the caller would have to release.
        std::string text = c.text;
        EXPECT_EQ(kqTrim(text.data()), text.data());
        EXPECT_STREQ(text.c_str(), c.trimmed) << "'" << c.text << "'";
    }
    EXPECT_EQ(kqTrim(nullptr), nullptr);
}

TEST(FileExists, FilesAndDirectories) {
    // TempDir(true) also makes the new directory the current one, which is why the relative names
    // in these tests land inside it.
    TempDir dir(true);
    WriteFileText("f.txt", "x");
    fs::create_directory("d");
    EXPECT_EQ(kqFileExists("f.txt"), 1);
    EXPECT_EQ(kqFileExists("d"), 1);
    EXPECT_EQ(kqFileExists(dir.path().c_str()), 1);
    EXPECT_EQ(kqFileExists("missing"), 0);
    EXPECT_EQ(kqFileExists(nullptr), 0);
}

TEST(IsDirectory, AsksTheHostWithoutDrives) {
    TempDir dir(true);
    WriteFileText("f.txt", "x");
    fs::create_directories("d/e");
    EXPECT_EQ(kqIsDirectory("d"), 1);
    // A backslash separates on every host, also where the system itself knows only '/', and a
    // separator at the end does not change the answer.
    EXPECT_EQ(kqIsDirectory("d\\e"), 1);
    EXPECT_EQ(kqIsDirectory("d/e/"), 1);
    EXPECT_EQ(kqIsDirectory("f.txt"), 0);
    EXPECT_EQ(kqIsDirectory("missing"), 0);
    EXPECT_EQ(kqIsDirectory(""), 0);
    EXPECT_EQ(kqIsDirectory(nullptr), 0);
    // Leaves with a plain return rather than a skip, because the checks above have already run on
    // this host and should count as passed.
    if (host::HasDriveLetters()) return;
    // ':' is an ordinary character here: "Q:" is a directory only if it exists.
    EXPECT_EQ(kqIsDirectory("Q:"), 0);
    fs::create_directory("Q:");
    EXPECT_EQ(kqIsDirectory("Q:"), 1);
}

TEST(IsDirectory, BareDriveCountsWithoutAsking) {
    SKIP_WITHOUT_DRIVES();
    // The drive need not exist: the form of the name alone decides, so this holds on machines
    // without a Q: drive as well.
    EXPECT_EQ(kqIsDirectory("Q:"), 1);
    EXPECT_EQ(kqIsDirectory("C:\\"), 1);
}

TEST(Unsupported, AlwaysMinus32) {
    // The answer does not depend on the argument: null and an ordinary name get the same code.
    EXPECT_EQ(kqTempPath("anything"), KQ_ERR_UNSUPPORTED);
    EXPECT_EQ(kqTempPath(nullptr), KQ_ERR_UNSUPPORTED);
    EXPECT_EQ(kqIsBinary("a.bin"), KQ_ERR_UNSUPPORTED);
    EXPECT_EQ(kqIsBinary(nullptr), KQ_ERR_UNSUPPORTED);
    EXPECT_EQ(kqFormatDiskette(0, 1, 2), KQ_ERR_UNSUPPORTED);
}

// ---- names ----------------------------------------------------------------

TEST(Names, SeparatorsWithoutDrives) {
    // The opposite condition to SKIP_WITHOUT_DRIVES: here ':' must be an ordinary character, while
    // with drive letters it ends a directory part, as "C:a.txt" shows further down.
    if (host::HasDriveLetters()) GTEST_SKIP() << "host with drive letters";
    EXPECT_TRUE(IsSeparator('\\'));
    EXPECT_TRUE(IsSeparator('/'));
    EXPECT_FALSE(IsSeparator(':'));
    EXPECT_TRUE(EndsDirectoryPart('/'));
    EXPECT_FALSE(EndsDirectoryPart(':'));
}

TEST(Names, HasExtension) {
    struct Case {
        const char *name;
        bool has;
    };
    // A dot counts wherever it stands, even in a directory part ("sub.d\a") or with nothing after
    // it ("data."). It does not count at the start of the name, right after a separator or right
    // after another dot, so ".profile" and "a..b" have no extension.
    const Case cases[] = {
        {"a.txt", true},
        {"a", false},
        {".profile", false},
        {"dir\\.hidden", false},
        {"dir/.hidden", host::HasDriveLetters()},  // '/' separates only without drives
        {"a..b", false},
        {"data.", true},
        {"C:\\tools.old\\data", true},
        {"", false},
        {"sub.d\\a", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HasExtension(c.name), c.has) << c.name;
    EXPECT_FALSE(HasExtension(nullptr));
}

TEST(Names, FileNamePartAndCutToDirectory) {
    struct Case {
        const char *path;
        const char *file;
        const char *directory;
    };
    // The two functions split a path at the same point and the separator stays with the directory,
    // so directory plus file gives the path back: "sub\" and "a.txt" make "sub\a.txt".
    const Case cases[] = {
        {"\\a.txt", "a.txt", "\\"}, {"a.txt", "a.txt", ""}, {"sub\\a.txt", "a.txt", "sub\\"},
        {"dir\\", "", "dir\\"},     {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(FileNamePart(c.path), c.file) << c.path;
        EXPECT_EQ(CutCopy(c.path), c.directory) << c.path;
    }
    if (!host::HasDriveLetters()) {
        EXPECT_STREQ(FileNamePart("sub/a.txt"), "a.txt");
        EXPECT_EQ(CutCopy("sub/a.txt"), "sub/");
        EXPECT_STREQ(FileNamePart("x/y\\z"), "z");
        EXPECT_EQ(CutCopy("x/y\\z"), "x/y\\");
        EXPECT_STREQ(FileNamePart("Q:a.txt"), "Q:a.txt");
        EXPECT_EQ(CutCopy("Q:a.txt"), "");
    }
}

TEST(Names, DriveRelativeSplitsAfterTheColon) {
    SKIP_WITHOUT_DRIVES();
    EXPECT_STREQ(FileNamePart("C:a.txt"), "a.txt");
    // The colon stays and no backslash is added: "C:" plus a name is still relative to the current
    // directory of that drive, while "C:\" would mean its root.
    EXPECT_EQ(CutCopy("C:a.txt"), "C:");
    EXPECT_EQ(CutCopy("C:\\data\\a.txt"), "C:\\data\\");
}

TEST(Names, StoredNameStart) {
    struct Case {
        const char *name;
        const char *stored;
    };
    // Leading separators and leading "." and ".." components are dropped one after another:
    // "./../x" loses "./", then "../", and leaves "x". Dropping stops at the first ordinary
    // component, so the ".." in "sub\..\a" stays, and "..x" and "..." count as ordinary names.
    const Case cases[] = {
        {"a.txt", "a.txt"},
        {".profile", ".profile"},
        {".\\sub\\a.txt", "sub\\a.txt"},
        {"./sub/a.txt", "sub/a.txt"},
        {".\\.\\a", "a"},
        {"\\a", "a"},
        {"//a/b", "a/b"},
        {"./../x", "x"},  // never climbs above the destination
        {"..\\..\\x", "x"},
        {"..x", "..x"},
        {"...", "..."},
        {".", ""},
        {"..", ""},
        {"sub\\..\\a", "sub\\..\\a"},
        {"Q:a", "Q:a"},
    };
    if (host::HasDriveLetters()) return;  // "Q:a" is drive-relative there
    for (const Case &c : cases)
        EXPECT_STREQ(StoredNameStart(c.name), c.stored) << c.name;
    EXPECT_EQ(StoredNameStart(nullptr), nullptr);
}

TEST(Names, StoredNameStartDropsTheDrive) {
    SKIP_WITHOUT_DRIVES();
    EXPECT_STREQ(StoredNameStart("C:\\dir\\a.txt"), "dir\\a.txt");
    // The drive goes first and the rest is then treated like any relative name: "C:.\a" becomes
    // ".\a" and then "a".
    EXPECT_STREQ(StoredNameStart("C:.\\a"), "a");
}

// ---- full paths and the current directory ---------------------------------

TEST(FullPathCopy, JoinsTheCurrentDirectory) {
    TempDir dir(true);
    // Taken from the system rather than from dir.path(), since the two can be spelled differently
    // when the temporary directory is reached through a link.
    std::string base = fs::current_path().string();
    Owned plain(FullPathCopy("a.txt"));
    EXPECT_EQ(plain.str(), test::JoinPath(base, "a.txt"));
    Owned backslashed(FullPathCopy("sub\\a.txt"));
    EXPECT_EQ(backslashed.str(), test::JoinPath(base, "sub/a.txt"));
    EXPECT_EQ(FullPathCopy(nullptr), nullptr);
}

TEST(FullPathCopy, RefusesOverLongResultsAndMissingMemory) {
    TempDir dir(true);
    HeapFaultGuard guard;
    std::string longName(300, 'n');
    // Baseline for the end of the test: neither the refused calls nor the successful one into the
    // buffer may leave a heap block behind.
    std::uint64_t before = heap_testing::LiveBlocks();
    EXPECT_EQ(FullPathCopy(longName.c_str()), nullptr);
    // Refuses the next allocation, which is the copy FullPathCopy makes after the path has been
    // resolved.
    heap_testing::RefuseNth(1);
    EXPECT_EQ(FullPathCopy("a.txt"), nullptr);
    // The form into a buffer of the caller's needs no heap at all.
    heap_testing::RefuseAll();
    char buffer[kMaxFullPath + 1];
    EXPECT_TRUE(FullPathInto("a.txt", buffer));
    EXPECT_EQ(std::string(buffer), test::JoinPath(fs::current_path().string(), "a.txt"));
    // The buffer still holds the good path from the call before. A failure must empty it, so that
    // a caller who overlooks the false result does not go on with an old path.
    EXPECT_FALSE(FullPathInto(longName.c_str(), buffer));
    EXPECT_STREQ(buffer, "");
    heap_testing::Reset();
    EXPECT_EQ(heap_testing::LiveBlocks(), before);
}

TEST(FullPathCopy, DriveNamesKeepTheirDrive) {
    SKIP_WITHOUT_DRIVES();
    Owned resolved(FullPathCopy("C:\\a\\..\\b.txt"));
    EXPECT_EQ(resolved.str(), "C:\\b.txt");
    Owned root(FullPathCopy("D:\\"));
    EXPECT_EQ(root.str(), "D:\\");
}

TEST(CurrentDirectoryCopy, IntoBufferOrHeap) {
    TempDir dir(true);
    HeapFaultGuard guard;
    std::string current = fs::current_path().string();
    char buffer[300];
    EXPECT_EQ(CurrentDirectoryCopy(buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer), current);

    // Without a buffer the result is a heap block that the caller releases.
    char *heap = CurrentDirectoryCopy(nullptr, 300);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(std::string(heap), current);
    HeapRelease(heap);

    // Too small for the directory: empty rather than stale or cut.
    char small[4] = {'x', 'y', 'z', '\0'};
    EXPECT_EQ(CurrentDirectoryCopy(small, sizeof small), small);
    EXPECT_STREQ(small, "");

    heap_testing::RefuseAll();
    EXPECT_EQ(CurrentDirectoryCopy(nullptr, 300), nullptr);
    heap_testing::Reset();
}

// ---- file operations ------------------------------------------------------

TEST(FileOperations, WritableFollowsThePermissionBits) {
    TempDir dir(true);
    WriteFileText("w.txt", "x");
    WriteFileText("r.txt", "x");
    // All three write bits are removed because IsWritableFile goes by the bits. An actual attempt
    // to open the file would succeed for root whatever the mode says.
    fs::permissions("r.txt",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_TRUE(IsWritableFile("w.txt"));
    EXPECT_FALSE(IsWritableFile("r.txt"));  // also for root
    EXPECT_FALSE(IsWritableFile("missing"));
    EXPECT_FALSE(IsWritableFile(nullptr));
}

TEST(FileOperations, SetFileModeTogglesReadOnly) {
    TempDir dir(true);
    WriteFileText("f.txt", "x");
    EXPECT_TRUE(SetFileMode("f.txt", KQ_MODE_REGULAR | KQ_MODE_READ));
    EXPECT_FALSE(IsWritableFile("f.txt"));
    host::FileStatus status;
    ASSERT_TRUE(host::GetFileStatus("f.txt", &status));
    EXPECT_EQ(status.mode & host::kModeWrite, 0);
    EXPECT_NE(status.mode & host::kModeRead, 0);  // other attributes kept
    EXPECT_TRUE(SetFileMode("f.txt", KQ_MODE_REGULAR | KQ_MODE_READ | KQ_MODE_WRITE));
    EXPECT_TRUE(IsWritableFile("f.txt"));
    EXPECT_FALSE(SetFileMode("missing", 0));
    EXPECT_FALSE(SetFileMode(nullptr, 0));
}

TEST(FileOperations, SetFileTimesSetsBothTimes) {
    TempDir dir(true);
    WriteFileText("f.txt", "x");
    const std::uint32_t time = 1000000000u;
    EXPECT_TRUE(SetFileTimes("f.txt", time));
    host::FileStatus status;
    ASSERT_TRUE(host::GetFileStatus("f.txt", &status));
    EXPECT_EQ(status.writeTime, time);
    EXPECT_EQ(status.accessTime, time);
    EXPECT_FALSE(SetFileTimes("missing", time));
    EXPECT_FALSE(SetFileTimes(nullptr, time));
}

TEST(FileOperations, SizeRenameRemove) {
    TempDir dir(true);
    WriteFileText("f.txt", "hello");
    fs::create_directory("d");
    // The size in bytes of "hello". A missing file, a directory and a null name all give the same
    // error code, so it does not tell them apart.
    EXPECT_EQ(FileSizeByName("f.txt"), 5);
    EXPECT_EQ(FileSizeByName("missing"), KQ_ERR_BAD_HANDLE);
    EXPECT_EQ(FileSizeByName("d"), KQ_ERR_BAD_HANDLE);
    EXPECT_EQ(FileSizeByName(nullptr), KQ_ERR_BAD_HANDLE);

    // A backslash works as a separator on every host, and a rename may move the file into another
    // directory. The later rename of "f.txt" fails because this one took it away.
    EXPECT_TRUE(RenameFile("f.txt", "d\\g.txt"));
    EXPECT_TRUE(FileExists("d/g.txt"));
    EXPECT_FALSE(FileExists("f.txt"));
    EXPECT_FALSE(RenameFile("f.txt", "h.txt"));
    EXPECT_FALSE(RenameFile(nullptr, "h.txt"));
    EXPECT_FALSE(RenameFile("d/g.txt", nullptr));

    EXPECT_TRUE(RemoveFile("d/g.txt"));
    EXPECT_FALSE(FileExists("d/g.txt"));
    EXPECT_FALSE(RemoveFile("d/g.txt"));
    EXPECT_FALSE(RemoveFile(nullptr));
}

// The wrappers over a held directory act inside it only, and answer false
// for a null name instead of handing it to the host.
TEST(FileOperations, InsideAHeldDirectory) {
    TempDir dir(true);
    fs::create_directory("d");
    WriteFileText("d/f.txt", "hello");
    // Names given to the calls below are relative to this directory, so "g.txt" there is "d/g.txt"
    // for the checks made from outside. The handle is released with CloseDirectory at the end.
    host::Directory *held = host::OpenDirectoryBeneath("", "d", false);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(RenameFileAt(held, "f.txt", "g.txt"));
    EXPECT_TRUE(FileExists("d/g.txt"));
    EXPECT_FALSE(RenameFileAt(held, "f.txt", "h.txt"));
    EXPECT_TRUE(SetFileTimesAt(held, "g.txt", 1000000000));
    host::FileStatus status;
    ASSERT_TRUE(host::GetFileStatus("d/g.txt", &status));
    EXPECT_EQ(status.writeTime, 1000000000);
    EXPECT_TRUE(SetFileModeAt(held, "g.txt", KQ_MODE_REGULAR | KQ_MODE_READ | KQ_MODE_WRITE, 0));
    EXPECT_TRUE(RemoveFileAt(held, "g.txt"));
    EXPECT_FALSE(FileExists("d/g.txt"));
    EXPECT_FALSE(RemoveFileAt(held, "g.txt"));

    EXPECT_FALSE(RenameFileAt(held, nullptr, "h.txt"));
    EXPECT_FALSE(RenameFileAt(held, "h.txt", nullptr));
    EXPECT_FALSE(RemoveFileAt(held, nullptr));
    EXPECT_FALSE(SetFileModeAt(held, nullptr, 0, 0));
    EXPECT_FALSE(SetFileTimesAt(held, nullptr, 1000000000));
    host::CloseDirectory(held);
}

TEST(MakeOutputDirectories, CreatesEachMissingLevel) {
    TempDir dir(true);
    // The last component is taken as the file's name and is not created: "out", "out\a" and
    // "out\a\b" are made, "f.txt" is not.
    MakeOutputDirectories("out\\a\\b\\f.txt");
    EXPECT_TRUE(fs::is_directory("out/a/b"));
    EXPECT_FALSE(FileExists("out/a/b/f.txt"));
    MakeOutputDirectories("sub\\a.txt");
    EXPECT_TRUE(fs::is_directory("sub"));
    MakeOutputDirectories(test::HostPath("out/a/c/d/f.txt").c_str());  // partly present
    EXPECT_TRUE(fs::is_directory("out/a/c/d"));
    std::string absolute = dir.File("abs/x/f.txt");
    MakeOutputDirectories(absolute.c_str());
    EXPECT_TRUE(fs::is_directory(dir.path() + "/abs/x"));
    // Without a directory part there is nothing to make, and null is ignored.
    MakeOutputDirectories("plain.txt");
    MakeOutputDirectories(nullptr);
    EXPECT_FALSE(FileExists("plain.txt"));
}

// It needs no heap: a directory left unmade for want of memory would pass
// for one that cannot be made, and the member would silently not be
// extracted.
TEST(MakeOutputDirectories, WorksWhileTheHeapRefusesEverything) {
    TempDir dir(true);
    HeapFaultGuard guard;
    // Set after the directory and the guard are in place, so that the refusal falls on the call
    // under test and not on the preparations.
    heap_testing::RefuseAll();
    MakeOutputDirectories("out\\a\\f.txt");
    heap_testing::Reset();
    EXPECT_TRUE(fs::is_directory("out/a"));
}

TEST(MakeOutputDirectories, DriveTargets) {
    SKIP_WITHOUT_DRIVES();
    TempDir dir(true);
    std::string root = dir.path() + "\\out\\a\\b\\f.txt";
    MakeOutputDirectories(root.c_str());
    EXPECT_TRUE(fs::is_directory(dir.path() + "\\out\\a\\b"));
}

// ---- work names -----------------------------------------------------------

// The work-name counter is process-wide: each test starts it at the first
// number, so that they pass in any order, one process each or all in one.
class WorkNames : public ::testing::Test {
  protected:
    // started = true makes MakeWorkName go on from the counter, so the first number tried is 1.
    // With an empty state it would choose a starting number itself, and the exact names expected
    // below would not hold.
    void SetUp() override { workNameState = {.workCounter = 0, .started = true}; }
};

TEST_F(WorkNames, CountsAcrossDirectoriesAndSkipsTakenNames) {
    TempDir dir(true);
    fs::create_directory("w");
    // Number 2 is occupied in advance: the first call gives 1, the second finds 2 taken and gives
    // 3.
    WriteFileText("w/KQ00002.$$$", "taken");
    Owned first(MakeWorkName("w", "KQ"));
    EXPECT_EQ(first.str(), "w\\KQ00001.$$$");
    WriteFileText("w/KQ00001.$$$", "now taken");
    Owned second(MakeWorkName("w", "KQ"));
    EXPECT_EQ(second.str(), "w\\KQ00003.$$$");
    // One counter serves all directories. The current directory has no work files yet, but the
    // name is number 4, not 1.
    Owned here(MakeWorkName("", "KQ"));
    EXPECT_EQ(here.str(), "KQ00004.$$$");
    Owned slash(MakeWorkName("w/", "KQ"));
    // '/' ends a directory only on hosts without drives.
    EXPECT_EQ(slash.str(), host::HasDriveLetters() ? "w/\\KQ00005.$$$" : "w/KQ00005.$$$");
    // The counter holds the last number tried, not how many names were made: four names, with
    // number 2 passed over, leave it at 5.
    EXPECT_EQ(workNameState.workCounter, 5u);
}

TEST_F(WorkNames, PrefixRules) {
    TempDir dir(true);
    // A prefix is cut to three characters, an empty one becomes "KQ" and a shorter one is used
    // without padding. The numbers run on from 1 to 3 because changing the prefix does not restart
    // the counter. A null directory or prefix gives null.
    Owned cut(MakeWorkName("", "ABCD"));
    EXPECT_EQ(cut.str(), "ABC00001.$$$");
    Owned empty(MakeWorkName("", ""));
    EXPECT_EQ(empty.str(), "KQ00002.$$$");
    Owned shortPrefix(MakeWorkName("", "Z"));
    EXPECT_EQ(shortPrefix.str(), "Z00003.$$$");
    EXPECT_EQ(MakeWorkName(nullptr, "KQ"), nullptr);
    EXPECT_EQ(MakeWorkName("", nullptr), nullptr);
}

// Five digits at least, every 32-bit value in full.
TEST(WorkNumbers, AreFormattedAlikeOnEveryHost) {
    // Must hold the longest case: ten digits, ".$$$" and the terminator, 15 bytes in all.
    char buffer[kWorkNumberSize];
    const std::pair<std::uint32_t, const char *> cases[] = {{0, "00000.$$$"},
                                                            {42, "00042.$$$"},
                                                            {99999, "99999.$$$"},
                                                            {123456, "123456.$$$"},
                                                            {4294967295u, "4294967295.$$$"}};
    for (const auto &[number, text] : cases) {
        FormatWorkNumber(buffer, number);
        EXPECT_STREQ(buffer, text) << number;
    }
}

// An entry that exists but cannot be opened for reading (here a directory)
// is not free: the caller could never create it.
TEST_F(WorkNames, UnreadableEntryIsTaken) {
    TempDir dir(true);
    fs::create_directory("KQ00001.$$$");
    Owned name(MakeWorkName("", "KQ"));
    EXPECT_EQ(name.str(), "KQ00002.$$$");
}

// No number runs out: after the last comes the first, and a long-lived
// process goes on making names for as long as it likes.
TEST_F(WorkNames, WrapsAfterTheLastNumberAndNeverRunsOut) {
    TempDir dir(true);
    // The next number is the one before the last, 99998, and it is free. The call after that finds
    // 99999 taken, wraps to 1 rather than 0, finds that taken too and gives 2.
    workNameState.workCounter = kLastWorkNumber - 2;
    WriteFileText("KQ99999.$$$", "taken");
    WriteFileText("KQ00001.$$$", "taken too");
    Owned last(MakeWorkName("", "KQ"));
    EXPECT_EQ(last.str(), "KQ99998.$$$");
    Owned wrapped(MakeWorkName("", "KQ"));
    EXPECT_EQ(wrapped.str(), "KQ00002.$$$");
    // These calls go on from number 3 and reach 70002, beyond what a 16-bit counter could hold.
    // IsWorkFileName accepts exactly five digits, so it would also catch a number that grew past
    // the last one.
    for (int i = 0; i < 70000; ++i) {
        Owned more(MakeWorkName("", "KQ"));
        ASSERT_NE(more.text, nullptr) << i;
        ASSERT_TRUE(IsWorkFileName(more.text)) << more.str();
    }
}

// A fresh process starts at a number of its own, so that two processes in
// one directory do not try the same names one after the other.
TEST_F(WorkNames, AFreshProcessStartsAtANumberOfItsOwn) {
    TempDir dir(true);
    std::vector<std::string> firsts;
    for (int i = 0; i < 8; ++i) {
        // An empty state stands for a process that has not made a name yet, so the next call picks
        // a new starting number.
        workNameState = {};
        Owned first(MakeWorkName("", "KQ"));
        ASSERT_TRUE(IsWorkFileName(first.text));
        firsts.push_back(first.str());
    }
    // std::unique drops only neighbouring duplicates, hence the sort. At least five of the eight
    // starts must differ, which leaves room for a few chance repeats.
    std::sort(firsts.begin(), firsts.end());
    EXPECT_GT(std::unique(firsts.begin(), firsts.end()) - firsts.begin(), 4);
}

TEST_F(WorkNames, OverLongDirectoryIsRefused) {
    TempDir dir(true);
    // The limit covers the directory as given. The full name is 12 characters longer here: an
    // added backslash and the 11 of "KQ00001.$$$". The directory is not created, and a name in it
    // still counts as free.
    std::string longest(kMaxDirectoryPart, 'd');
    Owned fits(MakeWorkName(longest.c_str(), "KQ"));
    EXPECT_EQ(fits.str(), longest + "\\KQ00001.$$$");
    std::string tooLong(kMaxDirectoryPart + 1, 'd');
    EXPECT_EQ(MakeWorkName(tooLong.c_str(), "KQ"), nullptr);
    // The closing separator counts towards the limit and no second one is added. The name is
    // number 2, so the refused call before it used up no number.
    std::string withSeparator = std::string(kMaxDirectoryPart - 1, 'd') + "\\";
    Owned separated(MakeWorkName(withSeparator.c_str(), "ABC"));
    EXPECT_EQ(separated.str(), withSeparator + "ABC00002.$$$");
    EXPECT_LE(separated.str().size(), static_cast<std::size_t>(kMaxFullPath));
}

// A caller tells a refused heap from names that ran out: only the first
// is worth another run once memory is free.
TEST_F(WorkNames, NoMemoryGivesNoneAndSaysWhy) {
    TempDir dir(true);
    HeapFaultGuard guard;
    std::uint64_t before = heap_testing::LiveBlocks();
    heap_testing::RefuseAll();
    bool refused = false;
    EXPECT_EQ(MakeWorkName("", "KQ", &refused), nullptr);
    EXPECT_TRUE(refused);
    // The flag is optional; without it the caller just gets null.
    EXPECT_EQ(MakeWorkName("", "KQ"), nullptr);
    heap_testing::Reset();
    EXPECT_EQ(heap_testing::LiveBlocks(), before);
    std::string tooLong(kMaxDirectoryPart + 1, 'd');
    // refused is still true from the call above, so this also checks that each call sets the flag
    // anew: a directory that is too long is not a memory failure.
    EXPECT_EQ(MakeWorkName(tooLong.c_str(), "KQ", &refused), nullptr);
    EXPECT_FALSE(refused);
    Owned made(MakeWorkName("", "KQ", &refused));
    EXPECT_NE(made.text, nullptr);
    EXPECT_FALSE(refused);
}

TEST_F(WorkNames, IsWorkFileNameKnowsTheFormOnly) {
    // The letters match in either case and a directory in front is ignored.
    for (const char *name : {"KQ00001.$$$", "kq65534.$$$", "dir\\Kq12345.$$$"})
        EXPECT_TRUE(IsWorkFileName(name)) << name;
    // Only the last component counts, and it must match from start to end with exactly five
    // digits. "ABC00001.$$$" is rejected although MakeWorkName can produce it with another prefix:
    // only names beginning with KQ are recognised.
    for (const char *name : {"KQ0001.$$$", "KQ000001.$$$", "KQ00001.$$", "KQ00001.$$$x",
                             "XKQ00001.$$$", "KQ0000a.$$$", "KQ00001.$$$\\a", "", "ABC00001.$$$"})
        EXPECT_FALSE(IsWorkFileName(name)) << name;
    EXPECT_FALSE(IsWorkFileName(nullptr));
    TempDir dir(true);
    Owned made(MakeWorkName("", "KQ"));
    EXPECT_TRUE(IsWorkFileName(made.text));
}

TEST_F(WorkNames, DriveDirectories) {
    SKIP_WITHOUT_DRIVES();
    TempDir dir(true);
    Owned tmp(MakeWorkName("C:\\tmp", "KQ"));
    EXPECT_EQ(tmp.str(), "C:\\tmp\\KQ00001.$$$");
    // Unlike CutToDirectory, which leaves "C:" as it is, a bare drive gets a backslash here, so
    // the name lies in the root of the drive and not in its current directory.
    Owned drive(MakeWorkName("D:", "KQ"));
    EXPECT_EQ(drive.str(), "D:\\KQ00002.$$$");
}

}  // namespace
}  // namespace kq
