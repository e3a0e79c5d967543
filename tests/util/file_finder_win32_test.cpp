// file_finder_win32_test.cpp -- the finder over real Windows attributes
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "util/file_finder.h"

namespace kq {
namespace {

using test::TempDir;
using test::WriteFileText;

std::vector<std::string> Find(const char *specification) {
    BuildSearchList(specification, 0);
    std::vector<std::string> found;
    while (const char *path = NextFoundFile())
        found.push_back(path);
    return found;
}

// A file that is only hidden or system, without the archive bit, is passed
// over; with the archive or read-only bit it is found.  A directory with
// the read-only or archive bit matches like a file.  The finder is given
// the real attribute bits of each entry.
TEST(FinderWin32, HiddenFilesNeedTheArchiveBit) {
    TempDir dir(true);
    const struct {
        const char *name;
        DWORD attributes;
    } files[] = {
        {"hidden.c", FILE_ATTRIBUTE_HIDDEN},
        {"hidden_archive.c", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {"hidden_ro.c", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
        {"plain.c", FILE_ATTRIBUTE_NORMAL},
        {"system.c", FILE_ATTRIBUTE_SYSTEM},
    };
    for (const auto &f : files) {
        WriteFileText(f.name, "x");
        ASSERT_TRUE(::SetFileAttributesA(f.name, f.attributes)) << f.name;
    }
    ASSERT_TRUE(::CreateDirectoryA("ro_dir.c", nullptr));
    ASSERT_TRUE(::SetFileAttributesA("ro_dir.c", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::CreateDirectoryA("dir.c", nullptr));
    ASSERT_TRUE(::SetFileAttributesA("dir.c", FILE_ATTRIBUTE_DIRECTORY));
    // The rule applied to the bits the file system keeps: Wine, unlike
    // Windows, reports the archive bit on every file.
    std::vector<std::string> expected;
    for (const char *name : {"dir.c", "hidden.c", "hidden_archive.c", "hidden_ro.c", "plain.c",
                             "ro_dir.c", "system.c"}) {
        DWORD bits = ::GetFileAttributesA(name) & 0x37;
        bool wanted = bits == 0 || (bits & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE)) != 0;
        if (wanted) expected.push_back(name);
    }
    EXPECT_EQ(Find("*.c"), expected);
    EXPECT_NE(std::find(expected.begin(), expected.end(), "hidden_archive.c"), expected.end());
    EXPECT_NE(std::find(expected.begin(), expected.end(), "hidden_ro.c"), expected.end());
    for (const auto &f : files)
        ::SetFileAttributesA(f.name, FILE_ATTRIBUTE_NORMAL);
    ::SetFileAttributesA("ro_dir.c", FILE_ATTRIBUTE_NORMAL);
}

// A pattern with a drive searches that drive's directory.
TEST(FinderWin32, DriveSpecifications) {
    TempDir dir(true);
    WriteFileText("a.c", "a");
    std::string full = dir.File("*.c");
    EXPECT_EQ(Find(full.c_str()), (std::vector<std::string>{dir.File("a.c")}));
    std::string driveRelative = full.substr(0, 2) + "*.c";  // "C:*.c": C's current directory
    EXPECT_EQ(Find(driveRelative.c_str()), (std::vector<std::string>{full.substr(0, 2) + "a.c"}));
}

// A directory whose full path passes MAX_PATH is searched like any other,
// by a relative pattern and by a full one, with subdirectories too.
TEST(FinderWin32, SearchesADirectoryPastMaxPath) {
    TempDir dir(true);
    const std::string part(80, 'f');  // the directory within the finder's 253 bytes
    const std::string below = part + "\\" + part + "\\" + part;
    auto longForm = [&](const std::string &name) {
        std::wstring wide(L"\\\\?\\");
        for (char c : dir.File(name))
            wide.push_back(static_cast<wchar_t>(c));
        return wide;
    };
    std::string made;
    for (const std::string &component : {part, part, part, std::string("sub")}) {
        made += (made.empty() ? "" : "\\") + component;
        ASSERT_TRUE(::CreateDirectoryW(longForm(made).c_str(), nullptr)) << made.size();
    }
    const std::vector<std::string> files = {below + "\\a.txt", below + "\\b.txt",
                                            below + "\\sub\\c.txt", below + "\\skip.dat"};
    for (const std::string &file : files) {
        HANDLE handle = ::CreateFileW(longForm(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << file;
        ::CloseHandle(handle);
    }
    ASSERT_GT(dir.File(below).size(), static_cast<std::size_t>(MAX_PATH));
    EXPECT_EQ(Find((below + "\\*.txt").c_str()),
              (std::vector<std::string>{below + "\\a.txt", below + "\\b.txt"}));
    BuildSearchList((below + "\\*.txt").c_str(), 1);
    std::vector<std::string> recursive;
    while (const char *path = NextFoundFile())
        recursive.push_back(path);
    std::sort(recursive.begin(), recursive.end());
    EXPECT_EQ(recursive, (std::vector<std::string>{below + "\\a.txt", below + "\\b.txt",
                                                   below + "\\sub\\c.txt"}));
    for (auto file = files.rbegin(); file != files.rend(); ++file)
        EXPECT_TRUE(::DeleteFileW(longForm(*file).c_str()));
    for (std::string left = below + "\\sub"; !left.empty();
         left.resize(left.find('\\') == std::string::npos ? 0 : left.rfind('\\')))
        EXPECT_TRUE(::RemoveDirectoryW(longForm(left).c_str())) << left.size();
}

}  // namespace
}  // namespace kq
