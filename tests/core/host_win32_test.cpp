// host_win32_test.cpp -- the Windows host layer: sharing, streams, attributes, listings, volumes
#include "core/host.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/host_win32_internal.h"
#include "tests/support/test_support.h"

namespace kq::host {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// Gathers a whole listing through the host's search calls, in the order the host hands it out, so
// the tests below can check the sorting. FindFirst already fills the first entry, hence the push
// before FindNext. A failed search comes back as an empty vector.
std::vector<DirectoryEntry> ListDirectory(const std::string &directory) {
    std::vector<DirectoryEntry> listed;
    DirectoryEntry entry;
    DirectorySearch *search = FindFirst(directory.c_str(), &entry);
    if (search == nullptr) return listed;
    do {
        listed.push_back(entry);
    } while (FindNext(search, &entry));
    FindClose(search);
    return listed;
}

TEST(HostWin32, HasDrives) {
    EXPECT_TRUE(HasDriveLetters());
    // CurrentDrive counts from 1 while DriveOf counts from 0, so the comparisons in the next test
    // subtract 1.
    EXPECT_GE(CurrentDrive(), 1);
    EXPECT_FALSE(IsRemovable("C:\\"));
}

// Volumes are asked about by any path on them; the host finds the root.
TEST(HostWin32, VolumeQuestionsTakeAnyPathOnTheDrive) {
    // The letter's case does not matter and no slash is needed: 'd' is 3 places after 'a', 'Q' is
    // 16.
    EXPECT_EQ(DriveOf("d:x.txt"), 3u);
    EXPECT_EQ(DriveOf("Q:"), 16u);
    EXPECT_EQ(DriveOf("dir\\x.txt"), static_cast<std::uint32_t>(CurrentDrive() - 1));
    EXPECT_EQ(DriveOf(""), static_cast<std::uint32_t>(CurrentDrive() - 1));
    EXPECT_FALSE(IsRemovable("C:\\windows\\not-there.txt"));
    // The file does not exist, so the answer has to come from the volume's root and not from the
    // path itself.
    EXPECT_GT(FreeSpace("C:\\windows\\not-there.txt"), 0);
    EXPECT_GT(FreeSpace("relative.txt"), 0);
    EXPECT_EQ(FreeSpace("B:\\x"), -1);  // no such drive
}

// Another program's handle without delete sharing blocks the replacement;
// the target is reported, never deleted first.  Our own streams share
// everything, so a file the library holds open can still be read elsewhere.
TEST(HostWin32, ASharingViolationIsReportedAndTheTargetKept) {
    TempDir dir;
    std::string target = dir.File("target");
    std::string source = dir.File("source");
    WriteFileText(target, "old");
    WriteFileText(source, "new");
    // This handle shares reading only. Replacing the file needs delete access to it, which Windows
    // refuses while the handle is open.
    HANDLE held = ::CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Rename(source.c_str(), target.c_str()));
    ::CloseHandle(held);
    // Both files are read once the handle is gone: a refused rename must leave the target's old
    // text and the source's new text where they were.
    EXPECT_EQ(ReadFileText(target), "old");
    EXPECT_EQ(ReadFileText(source), "new");

    // A read-only target refuses the replacement as well, with no handle open. Once the flag is
    // cleared, the same call goes through.
    ASSERT_TRUE(SetReadOnly(target.c_str(), true));
    EXPECT_FALSE(Rename(source.c_str(), target.c_str()));
    EXPECT_EQ(ReadFileText(target), "old");
    ASSERT_TRUE(SetReadOnly(target.c_str(), false));
    EXPECT_TRUE(Rename(source.c_str(), target.c_str()));
    EXPECT_EQ(ReadFileText(target), "new");

    // The file is open for update here while ReadFileText and a second stream open it again.
    // Either would fail if OpenStream withheld read or write sharing.
    Stream *stream = OpenStream(target.c_str(), "r+b");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadFileText(target), "new");
    Stream *second = OpenStream(target.c_str(), "rb");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetByte(second), 'n');
    EXPECT_TRUE(CloseStream(second));
    EXPECT_TRUE(CloseStream(stream));
}

// The C library's rules, as the stream table relies on them: append writes
// go to the end and tell follows them, reads follow seeks, the end-of-file
// mark sticks until a seek.
TEST(HostWin32, StreamsKeepTheCLibraryRules) {
    TempDir dir;
    std::string name = dir.File("f");
    WriteFileText(name, "abc");
    Stream *append = OpenStream(name.c_str(), "ab");
    ASSERT_NE(append, nullptr);
    // Append mode starts at the end of "abc", whereas "a+b" further down starts at 0 until its
    // first write.
    EXPECT_EQ(TellStream(append), 3);
    // The seek to 0 succeeds but does not steer the write: 'd' lands at offset 3 and the position
    // becomes 4.
    ASSERT_TRUE(SeekStream(append, 0, 0));
    EXPECT_EQ(PutByte(append, 'd'), 'd');
    EXPECT_EQ(TellStream(append), 4);
    char byte;
    EXPECT_EQ(ReadBlock(append, &byte, 1), 0u);  // not open for reading
    // A read refused by the mode is an error, not an end of file, so the mark must stay clear.
    EXPECT_FALSE(StreamAtEof(append));
    EXPECT_TRUE(CloseStream(append));
    EXPECT_EQ(ReadFileText(name), "abcd");

    Stream *both = OpenStream(name.c_str(), "a+b");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(TellStream(both), 0);
    EXPECT_EQ(GetByte(both), 'a');
    // One byte has been read, so the position is 1, yet the two bytes land at offsets 4 and 5. The
    // position follows them to 6, where the next read finds the end.
    EXPECT_EQ(WriteBlock(both, "ef", 2), 2u);
    EXPECT_EQ(TellStream(both), 6);
    EXPECT_EQ(GetByte(both), -1);
    EXPECT_TRUE(StreamAtEof(both));
    // Origin 2 counts from the end: 6 - 2 = 4, the offset of 'e'. The seek also drops the
    // end-of-file mark.
    ASSERT_TRUE(SeekStream(both, -2, 2));
    EXPECT_FALSE(StreamAtEof(both));
    EXPECT_EQ(GetByte(both), 'e');
    EXPECT_TRUE(SyncStream(both));
    EXPECT_TRUE(CloseStream(both));
    EXPECT_EQ(ReadFileText(name), "abcdef");

    Stream *reading = OpenStream(name.c_str(), "rb");
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(PutByte(reading, 'x'), -1);  // not open for writing
    // Syncing a stream that cannot have written anything still counts as success.
    EXPECT_TRUE(SyncStream(reading));
    // A seek to before the start fails and leaves the position at 0.
    EXPECT_FALSE(SeekStream(reading, -1, 0));
    EXPECT_EQ(TellStream(reading), 0);
    EXPECT_TRUE(CloseStream(reading));
    EXPECT_EQ(OpenStream(name.c_str(), "xb"), nullptr);
}

// Hidden and system files keep their attributes and may still be emptied.
TEST(HostWin32, AttributesInListingsAndStatus) {
    TempDir dir;
    WriteFileText(dir.File("b"), "12");
    WriteFileText(dir.File("a"), "1");
    WriteFileText(dir.File("hidden"), "123");
    WriteFileText(dir.File("ro"), "r");
    ASSERT_TRUE(::CreateDirectoryA(dir.File("sub").c_str(), nullptr));
    ASSERT_TRUE(::SetFileAttributesA(dir.File("hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::SetFileAttributesA(dir.File("a").c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(SetReadOnly(dir.File("ro").c_str(), true));

    std::vector<DirectoryEntry> listed = ListDirectory(dir.path());
    std::vector<std::string> names;
    for (const DirectoryEntry &entry : listed)
        names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "b", "hidden", "ro", "sub"}));
    ASSERT_EQ(listed.size(), 7u);
    // Wine reports the archive bit on every file, Windows as it is set.
    const std::uint32_t archive = ::GetFileAttributesA(dir.File("a").c_str()) & kAttrArchive;
    EXPECT_EQ(listed[2].attributes, archive);  // a plain file
    EXPECT_EQ(listed[3].size, 2);
    EXPECT_EQ(listed[4].attributes, kAttrHidden | archive);
    EXPECT_NE(listed[5].attributes & kAttrReadOnly, 0u);
    EXPECT_NE(listed[6].attributes & kAttrDirectory, 0u);
    EXPECT_EQ(ListDirectory(dir.path() + "\\").size(), listed.size());

    FileStatus status;
    ASSERT_TRUE(GetFileStatus(dir.File("ro").c_str(), &status));
    EXPECT_EQ(status.mode, kModeRegular | 0444);  // the C runtime's rule
    EXPECT_FALSE(CanReadAndWrite(dir.File("ro").c_str()));
    EXPECT_TRUE(CanReadAndWrite(dir.File("b").c_str()));
    ASSERT_TRUE(GetFileStatus(dir.File("sub").c_str(), &status));
    EXPECT_NE(status.mode & kModeDirectory, 0);
    ASSERT_TRUE(SetFileTimes(dir.File("b").c_str(), 1000000000));
    ASSERT_TRUE(GetFileStatus(dir.File("b").c_str(), &status));
    EXPECT_EQ(status.writeTime, 1000000000);
    EXPECT_EQ(status.accessTime, 1000000000);

    Stream *emptied = OpenStream(dir.File("hidden").c_str(), "wb");
    ASSERT_NE(emptied, nullptr);
    EXPECT_TRUE(CloseStream(emptied));
    EXPECT_EQ(ReadFileText(dir.File("hidden")), "");
    EXPECT_EQ(::GetFileAttributesA(dir.File("hidden").c_str()) & FILE_ATTRIBUTE_HIDDEN,
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(OpenStream(dir.path().c_str(), "rb"), nullptr);  // a directory
}

// A name the process's code page cannot spell lists as '?'s, which would
// open nothing: the listing says it is not whole (the run that asked then
// fails and changes nothing) rather than pass the file over in silence.
TEST(HostWin32, ANameTheCodePageCannotSpellMakesTheListingIncomplete) {
    if (::GetACP() == CP_UTF8) GTEST_SKIP() << "the code page is UTF-8: every name can be spelled";
    TempDir dir;
    WriteFileText(dir.File("plain.txt"), "p");
    std::wstring wide(dir.path().begin(), dir.path().end());
    wide += L"\\\u043f\u0440\u0438\u0432\u0435\u0442\U0001F600.txt";
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
    DirectoryEntry entry;
    ListingFault fault = ListingFault::kNone;
    EXPECT_EQ(FindFirst(dir.path().c_str(), &entry, &fault), nullptr);
    EXPECT_EQ(fault, ListingFault::kReadFailed);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // Without it the same directory lists whole.
    ASSERT_NE(::DeleteFileW(wide.c_str()), 0);
    DirectorySearch *search = FindFirst(dir.path().c_str(), &entry, &fault);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(fault, ListingFault::kNone);
    FindClose(search);
}

// Windows itself returns no "." or ".." when a drive's root is enumerated, so the host has to
// supply them for the root to list like other directories.
TEST(HostWin32, ADrivesRootListsDotsToo) {
    std::vector<DirectoryEntry> listed = ListDirectory("C:\\");
    ASSERT_GE(listed.size(), 2u);
    EXPECT_STREQ(listed[0].name, ".");
    EXPECT_STREQ(listed[1].name, "..");
    for (std::size_t i = 1; i < listed.size(); ++i)
        EXPECT_LT(std::string(listed[i - 1].name), std::string(listed[i].name));
}

// Paths are worked out from their text, so none of the names in the table has to exist.
// "C:\a\..\b" loses "a" and becomes "C:\b". A trailing backslash is dropped except after a bare
// drive, where "C:" would mean that drive's current directory.
TEST(HostWin32, FullPathsAreLexical) {
    char buffer[MAX_PATH];
    const struct {
        const char *name;
        const char *full;
    } cases[] = {
        {"C:\\a\\..\\b", "C:\\b"},     {"C:\\a\\b\\", "C:\\a\\b"}, {"C:\\", "C:\\"},
        {"C:\\a\\.\\c\\", "C:\\a\\c"}, {"C:/a/b", "C:\\a\\b"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(FullPath(c.name, buffer, sizeof buffer)) << c.name;
        EXPECT_STREQ(buffer, c.full) << c.name;
    }
    char current[MAX_PATH];
    ASSERT_TRUE(CurrentDirectory(current, sizeof current));
    // An empty name stands for the current directory, while a null one is refused below.
    ASSERT_TRUE(FullPath("", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, current);
    // The result needs 9 characters and a terminator, 10 bytes in all. A buffer of 5 is refused,
    // not filled with a cut path.
    EXPECT_FALSE(FullPath("C:\\abcdef", buffer, 5));
    EXPECT_FALSE(FullPath(nullptr, buffer, sizeof buffer));
}

// Reported in full, in 64 bits: a member of up to 4 GiB - 1 must find the
// room that is there, not a cap at 2 GiB (Wine's C: is the host's disk).
TEST(HostWin32, FreeSpaceIsReportedInFull) {
    std::int64_t free = FreeSpace("C:\\");
    EXPECT_GT(free, 0);
    EXPECT_EQ(FreeSpace("B:\\"), -1);  // no such drive
    std::error_code error;
    std::uint64_t room = std::filesystem::space("C:\\", error).available;
    if (!error && room > 0x100000000ull) {
        EXPECT_GT(free, 0xFFFFFFFFll);
    }
    ULARGE_INTEGER available;
    ASSERT_NE(::GetDiskFreeSpaceExA("C:\\", &available, nullptr, nullptr), 0);
    if (available.QuadPart <= 0x7FFFFFFFu) GTEST_SKIP() << "C: has less than 2 GiB free";
    EXPECT_GT(free, 0x7FFFFFFF);
    // Within what other writers may have taken between the two calls.
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(available.QuadPart), 1e9);
}

// False means that the name was refused or already taken, or that closing failed. The close result
// counts because buffered bytes may reach the file only then.
bool CreateIn(Directory *directory, const char *name, const std::string &text) {
    Stream *stream = CreateStreamIn(directory, name);
    if (stream == nullptr) return false;
    WriteBlock(stream, text.data(), text.size());
    return CloseStream(stream);
}

bool IsDirectory(const std::string &name) {
    DWORD attributes = ::GetFileAttributesA(name.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing name would
    // pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(HostWin32, DirectoriesBeneathAreMadeAndWorkedInByHandle) {
    TempDir dir;
    std::string base = dir.path() + "\\";
    // Without the create flag a missing path gives null, and not even its first component is made.
    EXPECT_EQ(OpenDirectoryBeneath(base.c_str(), "a\\b", false), nullptr);
    EXPECT_FALSE(IsDirectory(dir.File("a")));
    // Doubled, forward and trailing separators are all accepted: this makes a, a\b and a\b\c and
    // holds the last.
    Directory *held = OpenDirectoryBeneath(base.c_str(), "a\\\\b/c\\", true);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(IsDirectory(dir.File("a\\b\\c")));
    ASSERT_TRUE(CreateIn(held, "new.tmp", "data"));
    EXPECT_FALSE(CreateIn(held, "new.tmp", "again"));  // exclusive
    WriteFileText(dir.File("a\\b\\c\\old.txt"), "old");
    // The rename replaces the existing old.txt. Reading "data" there also shows that the refused
    // second create did not touch new.tmp.
    EXPECT_TRUE(RenameIn(held, "new.tmp", "old.txt"));
    EXPECT_EQ(ReadFileText(dir.File("a\\b\\c\\old.txt")), "data");
    EXPECT_TRUE(SetFileTimesIn(held, "old.txt", 1000000000));
    EXPECT_TRUE(SetReadOnlyIn(held, "old.txt", true));
    FileStatus status;
    ASSERT_TRUE(GetFileStatus(dir.File("a\\b\\c\\old.txt").c_str(), &status));
    EXPECT_EQ(status.writeTime, 1000000000);
    EXPECT_EQ(status.mode & kModeWrite, 0);
    // Windows will not delete a read-only file, so the flag comes off before the removal.
    EXPECT_TRUE(SetReadOnlyIn(held, "old.txt", false));
    EXPECT_TRUE(RemoveIn(held, "old.txt"));
    EXPECT_FALSE(RemoveIn(held, "old.txt"));
    // Names given to the held directory must be a single plain component. A separator could lead
    // outside it, and a colon names an alternate stream of a file on NTFS.
    for (const char *name : {"", "x\\y", "x/y", "..\\x", "file:stream"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CreateStreamIn(held, name), nullptr);
        EXPECT_FALSE(RenameIn(held, name, "z"));
    }
    EXPECT_TRUE(ListDirectory(dir.File("a\\b\\c")).size() == 2);  // "." and ".." only
    CloseDirectory(held);
    // A drive-relative base ("C:") and the current directory ("").
    TempDir current(true);
    // The first two characters of the path are its drive, such as "C:", with no backslash, so it
    // means the current directory on that drive. Both bases lead to the same "d": the first pass
    // makes it, the second opens the existing one.
    for (std::string where : {std::string(), current.path().substr(0, 2)}) {
        SCOPED_TRACE(where);
        held = OpenDirectoryBeneath(where.c_str(), "d", true);
        ASSERT_NE(held, nullptr);
        EXPECT_TRUE(CreateIn(held, "here", "h"));
        EXPECT_TRUE(RemoveIn(held, "here"));
        CloseDirectory(held);
        EXPECT_TRUE(IsDirectory(current.File("d")));
    }
}

// The long form of a full path, for the test's own cleaning up.
std::wstring LongForm(const std::string &full) {
    std::wstring wide(L"\\\\?\\");
    for (char c : full)
        wide.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

// Names whose full path passes MAX_PATH work as shorter ones do, relative
// or full, written with either separator and with "." and "..": the host
// takes them to the wide calls in their long form.
TEST(HostWin32, NamesPastMaxPathWork) {
    TempDir dir(true);
    const std::string part(100, 'p');
    const std::string below = part + "\\" + part + "\\" + part;
    const std::string base = dir.path() + "\\";
    const std::string file = base + below + "\\file.txt";
    ASSERT_GT(base.size() + below.size(), static_cast<std::size_t>(MAX_PATH));

    Directory *held = OpenDirectoryBeneath(base.c_str(), below.c_str(), true);
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(CreateIn(held, "KQ00001.$$$", "long data"));
    EXPECT_FALSE(CreateIn(held, "KQ00001.$$$", "again"));  // still exclusive
    EXPECT_TRUE(RenameIn(held, "KQ00001.$$$", "file.txt"));
    EXPECT_TRUE(SetFileTimesIn(held, "file.txt", 1000000000));
    EXPECT_TRUE(SetModeIn(held, "file.txt", kModeRegular | kModeRead, 0));
    CloseDirectory(held);

    for (const std::string &name :
         {below + "\\file.txt", file, part + "/" + part + "/" + part + "/file.txt",
          below + "\\.\\..\\" + part + "\\file.txt"}) {
        SCOPED_TRACE(name.substr(name.size() - 20));
        FileStatus status;
        ASSERT_TRUE(GetFileStatus(name.c_str(), &status));
        EXPECT_EQ(status.size, 9);
        EXPECT_EQ(status.writeTime, 1000000000);
        EXPECT_EQ(status.mode & kModeWrite, 0);  // made read-only
        EXPECT_TRUE(Exists(name.c_str()));
        EXPECT_FALSE(CanReadAndWrite(name.c_str()));
        FileIdentity identity;
        EXPECT_TRUE(NameIdentity(name.c_str(), &identity));
        EXPECT_EQ(identity.size, 9);
        char full[1024];
        ASSERT_TRUE(FullPath(name.c_str(), full, sizeof full));
        EXPECT_EQ(std::string(full), file);
        Stream *stream = OpenStream(name.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        char back[16] = {};
        EXPECT_EQ(ReadBlock(stream, back, sizeof back), 9u);
        EXPECT_TRUE(CloseStream(stream));
        EXPECT_STREQ(back, "long data");
        char bytes[16];
        FileStatus whole;
        EXPECT_EQ(ReadWholeFile(name.c_str(), bytes, sizeof bytes, &whole), 9);
    }
    std::vector<std::string> listed;
    for (const DirectoryEntry &entry : ListDirectory(below + "\\"))
        listed.push_back(entry.name);
    EXPECT_EQ(listed, (std::vector<std::string>{".", "..", "file.txt"}));

    EXPECT_TRUE(SetReadOnly(file.c_str(), false));
    const std::string second = below + "\\second.txt";
    Stream *made = CreateStreamExclusive(second.c_str());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(WriteBlock(made, "2", 1), 1u);
    EXPECT_TRUE(CloseStream(made));
    EXPECT_EQ(CreateStreamExclusive(second.c_str()), nullptr);
    EXPECT_TRUE(Rename(second.c_str(), file.c_str()));
    FileStatus replaced;
    ASSERT_TRUE(GetFileStatus(file.c_str(), &replaced));
    EXPECT_EQ(replaced.size, 1);
    bool created = false;
    Stream *update = OpenStreamForUpdate(second.c_str(), &created);
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(created);
    EXPECT_TRUE(CloseStream(update));
    EXPECT_TRUE(Remove(second.c_str()));
    EXPECT_FALSE(Exists(second.c_str()));
    EXPECT_TRUE(MakeDirectory((below + "\\sub").c_str()));
    EXPECT_TRUE(SyncDirectory((below + "\\sub").c_str()));
    EXPECT_TRUE(SetFileTimes(file.c_str(), 2000000000));
    EXPECT_TRUE(Remove(file.c_str()));

    EXPECT_TRUE(::RemoveDirectoryW(LongForm(base + below + "\\sub").c_str()));
    for (std::string left = base + below; left.size() > base.size(); left.resize(left.rfind('\\')))
        EXPECT_TRUE(::RemoveDirectoryW(LongForm(left).c_str())) << left.size();
}

// What the wide calls are given: a name as written while its full path is
// short; past that, the full path, normalised, after \\?\ (or \\?\UNC\ for
// a share).  Wine takes long names even without the prefix, so this is
// where the form Windows needs is checked.
TEST(HostWin32, LongNamesTakeTheLongForm) {
    TempDir dir(true);
    auto wide = [](const std::string &text) {
        std::wstring out;
        for (char c : text)
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        return out;
    };
    const std::string part(100, 'q');
    const std::string full = dir.path() + "\\" + part + "\\" + part + "\\" + part + "\\f";
    const struct {
        std::string name;
        std::wstring given;
    } cases[] = {
        {"short/./name", L"short/./name"},
        {"", L""},
        {part + "/" + part + "\\..\\" + part + "\\" + part + "\\.\\f", L"\\\\?\\" + wide(full)},
        {full, L"\\\\?\\" + wide(full)},
        {"\\\\server\\share\\" + part + "\\" + part + "\\" + part,
         L"\\\\?\\UNC\\server\\share\\" + wide(part + "\\" + part + "\\" + part)},
        {"\\\\?\\" + full, L"\\\\?\\" + wide(full)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        win32::WideName name(c.name.c_str());
        ASSERT_NE(name.text(), nullptr);
        EXPECT_TRUE(name.text() == c.given);
        win32::WideName asWritten(c.name.c_str(), true);
        EXPECT_TRUE(asWritten.text() == wide(c.name));
    }
    // Bytes in the process's code page, turned into UTF-16 as it reads them.
    if (::GetACP() == 1252) {
        win32::WideName euro("\x80.txt");
        EXPECT_TRUE(euro.text() == std::wstring(L"\u20AC.txt"));
    }
}

// Every component stays open without delete sharing while the directory is
// held: none of them can be renamed or removed, so none can be swapped for a
// link, and the checked name keeps naming the directory that was opened.
TEST(HostWin32, AHeldDirectoryCannotBeRenamedOrRemoved) {
    // Only Wine's ntdll exports this name, so finding it tells Wine from Windows.
    if (::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr)
        GTEST_SKIP() << "Wine renames and removes a directory whatever its sharing allows";
    TempDir dir;
    std::string base = dir.path() + "\\";
    Directory *held = OpenDirectoryBeneath(base.c_str(), "out\\sub\\deep", true);
    ASSERT_NE(held, nullptr);
    for (const char *component : {"out", "out\\sub", "out\\sub\\deep"}) {
        SCOPED_TRACE(component);
        std::string name = dir.File(component);
        EXPECT_FALSE(::MoveFileA(name.c_str(), dir.File("moved").c_str()));
        EXPECT_FALSE(::RemoveDirectoryA(name.c_str()) && IsDirectory(name));
        EXPECT_TRUE(IsDirectory(name));
    }
    // The held directory is still usable after the refused attempts, and the file is found below
    // under the original path.
    ASSERT_TRUE(CreateIn(held, "f", "in place"));
    CloseDirectory(held);
    EXPECT_EQ(ReadFileText(dir.File("out\\sub\\deep\\f")), "in place");
    // The move refused above for this same component succeeds after the close, so the held handles
    // were what blocked it.
    EXPECT_TRUE(::MoveFileA(dir.File("out\\sub").c_str(), dir.File("moved").c_str()));
}

// A symbolic link or junction below the base is refused, not followed.
TEST(HostWin32, AReparsePointBeneathTheBaseIsRefused) {
    using MakeLink = BOOLEAN(WINAPI *)(LPCSTR, LPCSTR, DWORD);
    // The function is looked up at run time, so a kernel32 without it leads to a skip and not to a
    // program that fails to load.
    auto makeLink = reinterpret_cast<MakeLink>(reinterpret_cast<void *>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA")));
    TempDir dir;
    ::CreateDirectoryA(dir.File("outside").c_str(), nullptr);
    ::CreateDirectoryA(dir.File("out").c_str(), nullptr);
    // Making a link usually needs a privilege or developer mode, so a refusal skips the test and
    // does not fail it.
    constexpr DWORD kDirectoryLink = 0x1;
    // Wine's call reports success and makes nothing.
    if (makeLink == nullptr ||
        !makeLink(dir.File("out\\link").c_str(), dir.File("outside").c_str(), kDirectoryLink) ||
        !IsSymbolicLink(dir.File("out\\link").c_str()))
        GTEST_SKIP() << "this host lets the test make no symbolic link";
    std::string base = dir.File("out") + "\\";
    EXPECT_EQ(OpenDirectoryBeneath(base.c_str(), "link", true), nullptr);
    // Here the link is a middle component. Following it with the create flag set would make
    // "deeper" inside "outside", which the next check rules out.
    EXPECT_EQ(OpenDirectoryBeneath(base.c_str(), "link\\deeper", true), nullptr);
    EXPECT_FALSE(IsDirectory(dir.File("outside\\deeper")));
    // The base itself is the caller's, and is followed.
    Directory *held = OpenDirectoryBeneath((dir.File("out\\link") + "\\").c_str(), "", false);
    ASSERT_NE(held, nullptr);
    CloseDirectory(held);
}

}  // namespace
}  // namespace kq::host
