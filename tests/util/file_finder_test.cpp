// file_finder_test.cpp -- directory scans, the search list walk, notifications and memory faults
#include "util/file_finder.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/heap.h"
#include "kq.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

namespace fs = std::filesystem;
using test::CallbackRecorder;
using test::Fault;
using test::HeapFaultGuard;
using test::Notification;
using test::SweepFaults;
using test::SweepRun;
using test::TempDir;
using test::WriteFileText;

using Paths = std::vector<std::string>;

// Every path the finder returns until it returns none.
Paths Drain() {
    Paths found;
    while (const char *path = NextFoundFile())
        found.push_back(path);
    return found;
}

Paths Find(const char *specification, std::int16_t recurse) {
    BuildSearchList(specification, recurse);
    return Drain();
}

// In the current directory: a.c b.txt sub/y.c sub/deep/z.c sub/deep/n.txt
// sub2/w.c
class FinderTree : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories("sub/deep");
        fs::create_directory("sub2");
        for (const char *name :
             {"a.c", "b.txt", "sub/y.c", "sub/deep/z.c", "sub/deep/n.txt", "sub2/w.c"})
            WriteFileText(name, name);
    }
    void TearDown() override { ClearSearchList(); }
    TempDir dir{true};
};

TEST_F(FinderTree, CurrentDirectoryFirstThenDepthFirst) {
    EXPECT_EQ(BuildSearchList(".\\*.c", 1), 0);  // no callback: nothing counted
    EXPECT_EQ(Drain(), (Paths{"a.c", ".\\sub\\y.c", ".\\sub\\deep\\z.c", ".\\sub2\\w.c"}));
    EXPECT_EQ(NextFoundFile(), nullptr);
    EXPECT_EQ(NextFoundFile(), nullptr);
}

TEST_F(FinderTree, WithoutRecursionOnlyTheOwnDirectory) {
    EXPECT_EQ(Find("*.c", 0), (Paths{"a.c"}));
    EXPECT_EQ(Find("sub\\*", 0), (Paths{"sub\\y.c"}));
    EXPECT_EQ(Find("*.*", 0), (Paths{"a.c", "b.txt"}));
    EXPECT_EQ(Find("nowhere\\*.c", 1), (Paths{}));
}

TEST_F(FinderTree, ForwardSlashPatterns) {
#if defined(_WIN32)
    GTEST_SKIP() << "'/' is an ordinary character in names on hosts with drive letters";
#else
    EXPECT_EQ(Find("sub/*.c", 0), (Paths{"sub/y.c"}));
    EXPECT_EQ(Find("sub/*.c", 1), (Paths{"sub/y.c", "sub/deep\\z.c"}));
    EXPECT_EQ(Find("./*.txt", 1), (Paths{"b.txt", "./sub\\deep\\n.txt"}));
    std::string absolute = dir.path() + "/sub2/*.c";
    EXPECT_EQ(Find(absolute.c_str(), 1), (Paths{dir.path() + "/sub2/w.c"}));
#endif
}

// A FIFO, a device and a name holding a '\\' are never returned on POSIX: the
// first would hold the opener until a writer comes, the second never ends,
// and the third names a path through another directory.
TEST_F(FinderTree, FifosDevicesAndBackslashNamesArePassedOver) {
#if defined(_WIN32)
    GTEST_SKIP() << "no FIFOs, and '\\' separates directories, on hosts with drive letters";
#else
    fs::create_directory("odd");
    WriteFileText("odd/plain.c", "plain");
    WriteFileText("odd/a\\b.c", "backslash");
    ASSERT_EQ(mkfifo("odd/fifo.c", 0644), 0);
    fs::create_symlink("/dev/null", "odd/null.c");
    EXPECT_EQ(Find("odd/*.c", 0), (Paths{"odd/plain.c"}));
#endif
}

TEST_F(FinderTree, NotificationsCountDirectories) {
    CallbackRecorder recorder;
    EXPECT_EQ(BuildSearchList(".\\*.c", 1), 4);
    std::vector<std::int32_t> codes = recorder.Codes();
    EXPECT_EQ(codes,
              (std::vector<std::int32_t>{KQ_NOTE_DIRECTORY, KQ_NOTE_DIRECTORY, KQ_NOTE_DIRECTORY,
                                         KQ_NOTE_DIRECTORY, KQ_NOTE_DIRECTORIES}));
    ASSERT_EQ(recorder.notes.size(), 5u);
    const Notification expected[] = {{KQ_NOTE_DIRECTORY, 1, ""},
                                     {KQ_NOTE_DIRECTORY, 2, ".\\sub"},
                                     {KQ_NOTE_DIRECTORY, 3, ".\\sub\\deep"},
                                     {KQ_NOTE_DIRECTORY, 4, ".\\sub2"},
                                     {KQ_NOTE_DIRECTORIES, 4, ""}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(recorder.notes[i].value, expected[i].value) << i;
        EXPECT_EQ(recorder.notes[i].name, expected[i].name) << i;
    }
    EXPECT_EQ(recorder.notes[4].value, 4u);
    EXPECT_EQ(Drain().size(), 4u);
}

TEST_F(FinderTree, LiteralNameSearchesItsOwnDirectoryOnly) {
    CallbackRecorder recorder;
    EXPECT_EQ(BuildSearchList("sub\\y.c", 1), 0);
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_EQ(Drain(), (Paths{"sub\\y.c"}));
    EXPECT_EQ(Find("y.c", 1), (Paths{}));  // not looked for below
}

TEST_F(FinderTree, DotEntriesAreNeverEntered) {
    CallbackRecorder recorder;
    EXPECT_EQ(BuildSearchList("*", 1), 4);
    Paths found = Drain();
    EXPECT_EQ(found, (Paths{"a.c", "b.txt", "sub\\y.c", "sub\\deep\\n.txt", "sub\\deep\\z.c",
                            "sub2\\w.c"}));
}

// A new walk discards what an abandoned one left in the list.
TEST_F(FinderTree, NewWalkStartsFromAnEmptyList) {
    BuildSearchList("*.c", 1);
    EXPECT_STREQ(NextFoundFile(), "a.c");
    BuildSearchList("sub2\\*.c", 0);
    EXPECT_EQ(Drain(), (Paths{"sub2\\w.c"}));
    BuildSearchList("*.c", 1);
    ClearSearchList();
    EXPECT_EQ(NextFoundFile(), nullptr);
}

// POSIX reports a directory without the owner's write bit as read-only; a
// read-only entry is wanted like a file when its name matches.
TEST_F(FinderTree, ReadOnlyDirectoryMatchesLikeAFile) {
#if defined(_WIN32)
    GTEST_SKIP()
        << "POSIX permission bits; the Windows attributes are tested in file_finder_win32_test";
#else
    fs::create_directory("ro.c");
    fs::permissions("ro.c",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(Find("*.c", 0), (Paths{"a.c", "ro.c"}));
#endif
}

// A walk does not enter symbolic links to directories: a link back up the
// tree would return the same files over and over, a link elsewhere would
// bring in files from outside it.  Links to files are returned like files,
// and a directory named in the specification itself is searched even when
// it is a link.
TEST_F(FinderTree, SymbolicLinksToDirectoriesAreNotEntered) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need privileges Windows programs do not have";
#else
    fs::create_directory_symlink("..", "sub/loop");
    fs::create_directory_symlink("../sub/deep", "sub2/deeplink");
    fs::create_symlink("../a.c", "sub2/alias.c");
    CallbackRecorder recorder;
    EXPECT_EQ(BuildSearchList("*.c", 1), 4);
    EXPECT_EQ(Drain(), (Paths{"a.c", "sub\\y.c", "sub\\deep\\z.c", "sub2\\alias.c", "sub2\\w.c"}));
    EXPECT_EQ(Find("sub2/deeplink/*.c", 1), (Paths{"sub2/deeplink/z.c"}));
#endif
}

TEST_F(FinderTree, ScanFirstAndScanNext) {
    DirectoryScan scan = {};
    scan.directoriesOnly = 1;
    Paths directories;
    for (bool found = ScanFirst("*.nothing", &scan); found; found = ScanNext(&scan))
        directories.push_back(scan.foundName);
    EXPECT_EQ(directories, (Paths{".", "..", "sub", "sub2"}));
    EXPECT_EQ(scan.searchHandle, nullptr);
    EXPECT_FALSE(ScanNext(&scan));

    scan.directoriesOnly = 0;
    ASSERT_TRUE(ScanFirst("sub\\deep\\*.txt", &scan));
    EXPECT_STREQ(scan.foundName, "n.txt");
    EXPECT_STREQ(scan.directory, "sub\\deep\\");
    EXPECT_FALSE(ScanNext(&scan));
    host::ListingFault fault = host::ListingFault::kRefused;
    EXPECT_FALSE(ScanFirst("missing\\*", &scan, &fault));
    EXPECT_EQ(fault, host::ListingFault::kNone);
    fault = host::ListingFault::kRefused;
    EXPECT_FALSE(ScanFirst(nullptr, &scan, &fault));
    EXPECT_EQ(fault, host::ListingFault::kNone);

    // A listing the heap refuses is told apart from an empty directory.
    HeapFaultGuard guard;
    heap_testing::RefuseAll();
    EXPECT_FALSE(ScanFirst("sub\\deep\\*.txt", &scan, &fault));
    heap_testing::Reset();
    EXPECT_EQ(fault, host::ListingFault::kRefused);
    EXPECT_EQ(scan.searchHandle, nullptr);
}

TEST_F(FinderTree, OverLongPathsAreRefusedCleanly) {
    // A search path past the directory-part limit finds nothing.
    std::string deep(300, 'x');
    deep += "\\*.c";
    EXPECT_EQ(Find(deep.c_str(), 1), (Paths{}));

    // Subdirectories whose paths would pass the limit are not entered, and
    // files whose paths would pass 255 characters are passed over.
    std::string level1(120, 'p');
    std::string level2(140, 'q');
    fs::create_directories(level1 + "/" + level2);
    WriteFileText(level1 + "/in.c", "x");
    WriteFileText(level1 + "/" + std::string(140, 'f') + ".c", "x");
    WriteFileText(level1 + "/" + level2 + "/beyond.c", "x");
    CallbackRecorder recorder;
    std::string pattern = level1 + "\\*.c";
    BuildSearchList(pattern.c_str(), 1);
    EXPECT_EQ(Drain(), (Paths{level1 + "\\in.c"}));
}

TEST_F(FinderTree, NoMemoryForTheFirstScanReportsMinus3) {
    HeapFaultGuard guard;
    CallbackRecorder recorder;
    heap_testing::RefuseNth(1);
    EXPECT_EQ(BuildSearchList(".\\*.c", 1), KQ_ERR_NO_MEMORY);
    ASSERT_EQ(recorder.notes.size(), 1u);
    EXPECT_EQ(recorder.notes[0].code, KQ_NOTE_NO_MEMORY);
    EXPECT_EQ(recorder.notes[0].value, 0u);
    EXPECT_EQ(NextFoundFile(), nullptr);
}

// Refusing each allocation in turn: the walk returns some of the files in
// their order, and nothing stays allocated.
TEST_F(FinderTree, EveryAllocationFailureLeavesACleanState) {
    HeapFaultGuard guard;
    const Paths full = Find(".\\*", 1);
    ASSERT_EQ(full.size(), 6u);
    const std::uint64_t baseline = heap_testing::LiveBlocks();
    std::int32_t result = 0;
    std::uint64_t afterBuild = 0;  // heap_testing::Requests once the list was built
    Paths found;
    auto walk = [&] {
        result = BuildSearchList(".\\*", 1);
        afterBuild = heap_testing::Requests();
        found = Drain();
    };
    auto check = [&](const SweepRun &run) {
        EXPECT_EQ(heap_testing::LiveBlocks(), baseline);
        // A walk cut short by the heap always says so.
        if (found != full) {
            EXPECT_TRUE(FinderRanOutOfMemory());
        }
        if (!run.reached) {
            EXPECT_FALSE(FinderRanOutOfMemory());
            EXPECT_EQ(found, full);
        }
        EXPECT_TRUE(std::includes(full.begin(), full.end(), found.begin(), found.end(),
                                  [&](const std::string &a, const std::string &b) {
                                      return std::find(full.begin(), full.end(), a) <
                                             std::find(full.begin(), full.end(), b);
                                  }));
        if (run.failing > afterBuild) {
            // The fault fell into the iteration (or nowhere).
            EXPECT_EQ(result, 0);
        }
    };
    SweepFaults(Fault::kAllocation, walk, check, 500);
}

TEST_F(FinderTree, ClearSearchListMidIterationFreesEverything) {
    HeapFaultGuard guard;
    const std::uint64_t baseline = heap_testing::LiveBlocks();
    BuildSearchList(".\\*.c", 1);
    EXPECT_STREQ(NextFoundFile(), "a.c");
    EXPECT_STREQ(NextFoundFile(), ".\\sub\\y.c");
    ClearSearchList();
    EXPECT_EQ(heap_testing::LiveBlocks(), baseline);
    EXPECT_EQ(NextFoundFile(), nullptr);
}

}  // namespace
}  // namespace kq
