// replace_win32_test.cpp -- replacing the archive on Windows: a target held open by another
// program, drive destinations
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "tests/archive/archive_fixture.h"

namespace kq::test {
namespace {

using Names = std::vector<std::string>;
using ArchiveWin32 = ArchiveTest;

// Another program holds the archive open without delete sharing.  The
// replacement is refused and reported, the old archive stays whole, and the
// work file, which holds only the failed update, is removed.
TEST_F(ArchiveWin32, AnArchiveHeldOpenElsewhereIsKeptAndTheWorkFileRemoved) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a")}});
    Bytes before = ReadFileBytes(Path("data.arq"));
    WriteFileText(Path("new.txt"), "n");
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    ASSERT_EQ(kqAdd("new.txt"), KQ_OK);
    ASSERT_EQ(kqProcessArchive(), KQ_OK);
    HANDLE held =
        ::CreateFileA(Path("data.arq").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(kqCloseArchive(), KQ_ERR_WORK_FILE);
    ::CloseHandle(held);
    EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
}

TEST_F(ArchiveWin32, AReadOnlyArchiveIsKept) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a")}});
    WriteFileText(Path("new.txt"), "n");
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    ASSERT_EQ(kqAdd("new.txt"), KQ_OK);
    ASSERT_EQ(kqProcessArchive(), KQ_OK);
    ASSERT_TRUE(::SetFileAttributesA(Path("data.arq").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(kqCloseArchive(), KQ_ERR_WORK_FILE);
    ::SetFileAttributesA(Path("data.arq").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ListMembers(Path("data.arq")), (Names{"a.txt"}));
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
}

// Names found under a drive and full path are stored without the drive; a
// bare drive destination extracts into that drive's current directory.
TEST_F(ArchiveWin32, StoredNamesNeverBeginWithADriveAndDriveDestinationsWork) {
    WriteFileText(Path("a.txt"), "a");
    std::string full = Path("a.txt");
    std::string drive = full.substr(0, 2);
    ASSERT_EQ(RunArchive("data", 0, {Add(full)}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("data.arq")), Names{"a.txt"});
    ASSERT_EQ(RunArchive("drive", KQ_ARCHIVE_SUBDIRECTORIES, {Add(drive + "a.txt")}), KQ_OK);
    // A drive-relative name is taken relative to the current directory's
    // parent, which the stored name then shows.
    Names stored = ListMembers(Path("drive.arq"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0][1], ':');
    EXPECT_EQ(stored[0], dir.path().substr(dir.path().rfind('\\') + 1) + "\\a.txt");

    ::CreateDirectoryA(Path("out").c_str(), nullptr);
    ASSERT_TRUE(::SetCurrentDirectoryA(Path("out").c_str()));
    ASSERT_EQ(RunArchive(Path("data"), 0, {Extract("*", drive)}), KQ_OK);
    EXPECT_EQ(ReadFileText(Path("out\\a.txt")), "a");
}

}  // namespace
}  // namespace kq::test
