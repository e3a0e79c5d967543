// host_win32.cpp -- the host layer on 32-bit Windows: names for the wide calls, files by
// name, listings, attributes, directories held open, drives and volumes, threads
//
// The buffered streams are in host_win32_stream.cpp; what the two share is
// in host_win32_internal.h.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/heap.h"
#include "core/host.h"
#include "core/host_win32_internal.h"

namespace kq::host {

using win32::kShareAll;

namespace {

// Longest name the host builds of the caller's parts (a held directory's
// path, a search pattern), with its NUL.  The library's names stay far
// below it; the wide calls take them past MAX_PATH.
constexpr std::size_t kNameLimit = 4 * MAX_PATH;

// Seconds between 1601-01-01 (FILETIME) and 1970-01-01, in 100 ns ticks.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

std::int64_t ToUnixTime(const FILETIME &time) {
    ULARGE_INTEGER ticks;
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    if (ticks.QuadPart == 0) return 0;
    return (static_cast<std::int64_t>(ticks.QuadPart) - kEpochTicks) / kTicksPerSecond;
}

FILETIME ToFileTime(std::int64_t seconds) {
    ULARGE_INTEGER ticks;
    ticks.QuadPart = static_cast<ULONGLONG>(seconds * kTicksPerSecond + kEpochTicks);
    FILETIME time;
    time.dwLowDateTime = ticks.LowPart;
    time.dwHighDateTime = ticks.HighPart;
    return time;
}

std::int64_t JoinSize(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsSlash(char c) {
    return c == '\\' || c == '/';
}

// Length of the root that a full path keeps even after its last component
// goes: "C:\" (3) or, for a UNC path, "\\server\share\".
std::size_t RootLength(const char *path) {
    if (IsLetter(path[0]) && path[1] == ':') return IsSlash(path[2]) ? 3 : 2;
    if (IsSlash(path[0]) && IsSlash(path[1])) {
        std::size_t i = 2;
        for (int part = 0; part < 2; ++part) {
            while (path[i] != '\0' && !IsSlash(path[i]))
                ++i;
            if (path[i] != '\0') ++i;
        }
        return i;
    }
    return IsSlash(path[0]) ? 1 : 0;
}

}  // namespace

bool HasDriveLetters() {
    return true;
}

// ---- names for the wide calls ---------------------------------------------

namespace win32 {

namespace {

// From this many characters on, its NUL counted, a full path takes the
// long form: a directory's name must leave room for an 8.3 name in it.
constexpr DWORD kLongFrom = MAX_PATH - 12;

// The ANSI calls convert names in memory of their own, so these come from
// the process heap, not the library's: refusals injected into the library's
// heap meet the same allocations on every host.
wchar_t *NewCharacters(std::size_t count) {
    void *block = ::HeapAlloc(::GetProcessHeap(), 0, count * sizeof(wchar_t));
    if (block == nullptr) ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return static_cast<wchar_t *>(block);
}

bool IsWideSlash(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// "\\?\..." or "\\.\...": a name that already bypasses the path rules.
bool IsDevicePath(const wchar_t *name) {
    return IsWideSlash(name[0]) && IsWideSlash(name[1]) && (name[2] == L'?' || name[2] == L'.') &&
           IsWideSlash(name[3]);
}

}  // namespace

void FreeCharacters(wchar_t *block) {
    if (block != nullptr) ::HeapFree(::GetProcessHeap(), 0, block);
}

wchar_t *FullPathOf(const wchar_t *name, std::size_t room, DWORD &length) {
    DWORD needed = ::GetFullPathNameW(name, 0, nullptr, nullptr);
    if (needed == 0) return nullptr;
    wchar_t *block = NewCharacters(room + needed);
    if (block == nullptr) return nullptr;
    length = ::GetFullPathNameW(name, needed, block + room, nullptr);
    if (length == 0 || length >= needed) {
        // The current directory changed between the two calls.
        FreeCharacters(block);
        return nullptr;
    }
    return block;
}

WideName::WideName(const char *name, bool asWritten) {
    if (name == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    int needed = ::MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    if (needed <= 0) return;
    wchar_t *wide = written_;
    if (static_cast<std::size_t>(needed) > MAX_PATH) {
        converted_ = NewCharacters(static_cast<std::size_t>(needed));
        if (converted_ == nullptr) return;
        wide = converted_;
    }
    if (::MultiByteToWideChar(CP_ACP, 0, name, -1, wide, needed) != needed) return;
    text_ = wide;
    if (asWritten || IsDevicePath(wide)) return;
    DWORD full = ::GetFullPathNameW(wide, 0, nullptr, nullptr);
    // A name GetFullPathNameW refuses goes as written, for the call to give
    // its own reason.
    if (full < kLongFrom) return;
    // Eight characters before the path: "\\?\UNC\" takes the place of a
    // share's two slashes, "\\?\" stands before a drive.
    DWORD length = 0;
    full_ = FullPathOf(wide, 8, length);
    if (full_ == nullptr) {
        text_ = nullptr;
        return;
    }
    wchar_t *path = full_ + 8;
    if (IsDevicePath(path)) {
        text_ = path;
    } else if (IsWideSlash(path[0]) && IsWideSlash(path[1])) {
        std::copy_n(L"\\\\?\\UNC\\", 8, full_ + 2);
        text_ = full_ + 2;
    } else {
        std::copy_n(L"\\\\?\\", 4, full_ + 4);
        text_ = full_ + 4;
    }
}

// The last error stays the call's, for the caller to report.
WideName::~WideName() {
    DWORD error = ::GetLastError();
    FreeCharacters(converted_);
    FreeCharacters(full_);
    ::SetLastError(error);
}

HANDLE OpenByName(const char *name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    WideName wide(name);
    if (wide.text() == nullptr) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(wide.text(), access, share, nullptr, disposition, flags, nullptr);
}

DWORD AttributesByName(const char *name) {
    WideName wide(name);
    return wide.text() != nullptr ? ::GetFileAttributesW(wide.text()) : INVALID_FILE_ATTRIBUTES;
}

bool SetAttributesByName(const char *name, DWORD attributes) {
    WideName wide(name);
    return wide.text() != nullptr && ::SetFileAttributesW(wide.text(), attributes) != 0;
}

bool DeleteByName(const char *name) {
    WideName wide(name);
    return wide.text() != nullptr && ::DeleteFileW(wide.text()) != 0;
}

}  // namespace win32

using win32::AttributesByName;
using win32::OpenByName;
using win32::WideName;

// ---- the identity of a file, and advisory locks ----------------------------

namespace {

bool IdentityOf(HANDLE file, FileIdentity *identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(file, &info) == 0) return false;
    identity->device = info.dwVolumeSerialNumber;
    identity->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity->size = JoinSize(info.nFileSizeHigh, info.nFileSizeLow);
    identity->writeTime =
        JoinSize(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    return true;
}

// The update lock is one byte far beyond any data an archive can hold:
// Windows locks are mandatory for the bytes they cover, and readers must
// never meet it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

}  // namespace

bool StreamIdentity(Stream *stream, FileIdentity *identity) {
    if (stream == nullptr || identity == nullptr || !FlushStream(stream)) return false;
    return IdentityOf(win32::StreamFile(stream), identity);
}

bool NameIdentity(const char *name, FileIdentity *identity) {
    if (name == nullptr || identity == nullptr) return false;
    HANDLE file = OpenByName(name, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = IdentityOf(file, identity);
    ::CloseHandle(file);
    return ok;
}

bool StreamKeep(Stream *stream, FileKeep *keep) {
    if (stream == nullptr || keep == nullptr) return false;
    *keep = FileKeep{};
    return true;
}

LockResult TryLockStream(Stream *stream) {
    if (stream == nullptr) return LockResult::kUnsupported;
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = kLockOffsetHigh;
    if (::LockFileEx(win32::StreamFile(stream), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                     0, 1, 0, &at) != 0)
        return LockResult::kLocked;
    DWORD error = ::GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockResult::kHeld
                                                                      : LockResult::kUnsupported;
}

bool ReplacesHeldFiles() {
    return false;
}

void Pause(std::uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

std::uint32_t ProcessSeed() {
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    std::uint64_t mixed = static_cast<std::uint64_t>(counter.QuadPart) ^
                          (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 24) ^
                          (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) ^
                          now.dwLowDateTime;
    mixed *= 0x9E3779B97F4A7C15ULL;
    return static_cast<std::uint32_t>(mixed >> 32);
}

// Links to files are rare on Windows and need rights most users lack; the
// name is taken as it stands.
bool ResolveLinks(const char *name, char *buffer, std::size_t size) {
    return FullPath(name, buffer, size);
}

std::uint32_t CreationMask() {
    return 0;
}

// ---- file status ----------------------------------------------------------

namespace {

bool Attributes(const char *name, WIN32_FILE_ATTRIBUTE_DATA &data) {
    if (name == nullptr || name[0] == '\0') return false;
    WideName wide(name);
    return wide.text() != nullptr &&
           ::GetFileAttributesExW(wide.text(), GetFileExInfoStandard, &data) != 0;
}

// The C runtime's rule for the execute bit: directories and programs.
bool LooksExecutable(const char *name) {
    const char *dot = std::strrchr(name, '.');
    if (dot == nullptr || std::strpbrk(dot, "\\/") != nullptr) return false;
    for (const char *extension : {".exe", ".com", ".bat", ".cmd"}) {
        if (::lstrcmpiA(dot, extension) == 0) return true;
    }
    return false;
}

}  // namespace

namespace {

// One account of a file from what either the name or an open handle tells.
void FillStatus(const char *name, DWORD attributes, DWORD sizeHigh, DWORD sizeLow,
                const FILETIME &access, const FILETIME &write, const FILETIME &creation,
                FileStatus *status) {
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Windows has one set of permissions for everyone: the C runtime's rule
    // gives it to the group and others too (0666, 0444, 0777), so that an
    // archive made here extracts elsewhere as a file anyone may read.
    std::uint16_t mode = directory ? kModeDirectory : kModeRegular;
    mode |= kModeRead | kModeRead >> 3 | kModeRead >> 6;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0)
        mode |= kModeWrite | kModeWrite >> 3 | kModeWrite >> 6;
    if (directory || LooksExecutable(name))
        mode |= kModeExecute | kModeExecute >> 3 | kModeExecute >> 6;
    status->mode = mode;
    status->size = directory ? 0 : JoinSize(sizeHigh, sizeLow);
    status->accessTime = ToUnixTime(access);
    status->writeTime = ToUnixTime(write);
    status->creationTime = ToUnixTime(creation);
    status->ownerId = 0;
    status->groupId = 0;
}

}  // namespace

bool GetFileStatus(const char *name, FileStatus *status) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (status == nullptr || !Attributes(name, data)) return false;
    FillStatus(name, data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
               data.ftLastAccessTime, data.ftLastWriteTime, data.ftCreationTime, status);
    return true;
}

bool Exists(const char *name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return Attributes(name, data);
}

bool CanReadAndWrite(const char *name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Attributes(name, data)) return false;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}

namespace {

bool SetTimes(const char *name, std::int64_t time, DWORD flags) {
    if (name == nullptr) return false;
    // Backup semantics let a directory be opened too.
    HANDLE file = OpenByName(name, FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | flags);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME when = ToFileTime(time);
    bool ok = ::SetFileTime(file, nullptr, &when, &when) != 0;
    ::CloseHandle(file);
    return ok;
}

}  // namespace

bool SetFileTimes(const char *name, std::int64_t time) {
    return SetTimes(name, time, 0);
}

bool SetReadOnly(const char *name, bool readOnly) {
    if (name == nullptr) return false;
    DWORD attributes = AttributesByName(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    attributes = readOnly ? attributes | FILE_ATTRIBUTE_READONLY
                          : attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    // Only the settable bits go back; none at all is spelled NORMAL.
    attributes &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                  FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    return win32::SetAttributesByName(name, attributes);
}

bool IsSymbolicLink(const char *name, bool *missing) {
    if (missing != nullptr) *missing = false;
    if (name == nullptr) return false;
    DWORD attributes = AttributesByName(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = ::GetLastError();
        if (missing != nullptr)
            *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return false;
    }
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// ---- names ----------------------------------------------------------------

// One step that replaces the target and reaches the disk before it returns.
// A read-only target, or one that another program holds open without delete
// sharing, makes it fail; the target is never deleted first.
bool Rename(const char *oldName, const char *newName) {
    if (oldName == nullptr || newName == nullptr) return false;
    // Asked first, so that every Windows, and Wine, refuses alike.
    WideName from(oldName);
    WideName to(newName);
    if (from.text() == nullptr || to.text() == nullptr) return false;
    DWORD attributes = ::GetFileAttributesW(to.text());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
        HANDLE probe = ::CreateFileW(to.text(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return false;  // held without delete sharing
        ::CloseHandle(probe);
    }
    return ::MoveFileExW(from.text(), to.text(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool Remove(const char *name) {
    if (name == nullptr) return false;
    return win32::DeleteByName(name);
}

bool MakeDirectory(const char *name) {
    if (name == nullptr) return false;
    WideName wide(name);
    return wide.text() != nullptr && ::CreateDirectoryW(wide.text(), nullptr) != 0;
}

// A rename written through (Rename) is already on the disk; what is left to
// check is that the directory is there.
bool SyncDirectory(const char *name) {
    if (name == nullptr) return false;
    DWORD attributes = AttributesByName(name[0] != '\0' ? name : ".");
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CurrentDirectory(char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return false;
    DWORD capacity = static_cast<DWORD>(std::min<std::size_t>(size, 0x7FFFFFFF));
    DWORD length = ::GetCurrentDirectoryA(capacity, buffer);
    // A result of capacity or more is the size the buffer would need.
    return length != 0 && length < capacity;
}

int CurrentDrive() {
    char directory[kNameLimit];
    DWORD length = ::GetCurrentDirectoryA(sizeof directory, directory);
    if (length == 0 || length >= sizeof directory) return 0;
    if (!IsLetter(directory[0]) || directory[1] != ':') return 0;  // a UNC path
    char letter = directory[0];
    if (letter >= 'a') letter = static_cast<char>(letter - 'a' + 'A');
    return letter - 'A' + 1;
}

// Lexical, as on other hosts: the name need not exist, "." and ".." are
// resolved, and a final separator is dropped unless it is the root's, so
// that two spellings of one path compare equal.  A drive-relative name
// ("D:x") is taken from that drive's current directory.
// Asked in UTF-16, since the ANSI call gives no full path past MAX_PATH.
bool FullPath(const char *name, char *buffer, std::size_t size) {
    if (name == nullptr || buffer == nullptr || size == 0) return false;
    // The empty name is the current directory, as on other hosts.
    WideName wide(name[0] != '\0' ? name : ".", true);
    DWORD wideLength = 0;
    wchar_t *wideFull =
        wide.text() != nullptr ? win32::FullPathOf(wide.text(), 0, wideLength) : nullptr;
    if (wideFull == nullptr) return false;
    char full[kNameLimit];
    int length =
        ::WideCharToMultiByte(CP_ACP, 0, wideFull, -1, full, sizeof full, nullptr, nullptr);
    win32::FreeCharacters(wideFull);
    if (length <= 0) return false;
    --length;  // the NUL
    while (static_cast<std::size_t>(length) > RootLength(full) && IsSlash(full[length - 1]))
        full[--length] = '\0';
    if (static_cast<std::size_t>(length) > size - 1) return false;
    std::memcpy(buffer, full, length + 1);
    return true;
}

// ---- directories held open ------------------------------------------------

// Windows cannot create a file relative to a handle through its documented
// calls, so the directory is held instead: every component on the way is
// open, without delete sharing, for as long as the directory is.  No
// component can then be renamed, removed or replaced by a link, and the
// checked name keeps naming the directory that was opened.
struct Directory {
    char path[kNameLimit];  // the directory's name with a final separator; empty: current
    std::size_t count;
    HANDLE *handles;  // count of them, the base first
};

namespace {

bool IsComponent(const char *name) {
    return name != nullptr && name[0] != '\0' && std::strpbrk(name, "\\/:") == nullptr;
}

// Opens name as a directory to hold; with noLink, a reparse point (symbolic
// link, junction) at name is refused rather than followed.
HANDLE HoldDirectory(const char *name, bool noLink) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (noLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = OpenByName(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, flags);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    BY_HANDLE_FILE_INFORMATION info;
    bool directory = ::GetFileInformationByHandle(handle, &info) != 0 &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                     (!noLink || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
    // Wine opens the target of a link even when told not to, and reports
    // the link only by name; asked after the open, a link there now refuses
    // the component too.
    if (directory && noLink) {
        DWORD attributes = AttributesByName(name);
        directory = attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    }
    if (!directory) {
        ::CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

std::size_t CountComponents(const char *below) {
    std::size_t count = 0;
    for (const char *c = below; *c != '\0'; ++c)
        if (!IsSlash(*c) && (c == below || IsSlash(c[-1]))) ++count;
    return count;
}

// name inside directory, in buffer; false when it does not fit.
bool JoinName(const Directory *directory, const char *name, char (&buffer)[kNameLimit]) {
    std::size_t length = std::strlen(directory->path);
    std::size_t nameLength = std::strlen(name);
    if (length + nameLength >= kNameLimit) return false;
    std::memcpy(buffer, directory->path, length);
    std::memcpy(buffer + length, name, nameLength + 1);
    return true;
}

// Opens the directories of directory->path, given as base and below; false
// when one cannot be held.  The handles taken stay in directory.
bool HoldAll(Directory *directory, const char *base, const char *below, bool make) {
    char *path = directory->path;
    std::size_t length = std::strlen(base);
    if (length + 2 > kNameLimit) return false;
    std::memcpy(path, base, length + 1);
    // "." after an empty base, a separator or a drive's colon names the
    // directory itself: "" ".", "out\" "out\.", "C:" "C:.".
    bool bare = length == 0 || IsSlash(path[length - 1]) || path[length - 1] == ':';
    if (bare) std::memcpy(path + length, ".", 2);
    HANDLE handle = HoldDirectory(path, false);
    path[length] = '\0';
    if (handle == INVALID_HANDLE_VALUE) return false;
    directory->handles[directory->count++] = handle;
    if (!bare) {
        path[length++] = '\\';
        path[length] = '\0';
    }

    for (const char *c = below; *c != '\0';) {
        if (IsSlash(*c)) {
            ++c;
            continue;
        }
        const char *end = c;
        while (*end != '\0' && !IsSlash(*end))
            ++end;
        std::size_t part = static_cast<std::size_t>(end - c);
        if (length + part + 2 > kNameLimit) return false;
        std::memcpy(path + length, c, part);
        length += part;
        path[length] = '\0';
        if (make) MakeDirectory(path);  // one that exists is refused, and that is fine
        handle = HoldDirectory(path, true);
        if (handle == INVALID_HANDLE_VALUE) return false;
        directory->handles[directory->count++] = handle;
        path[length++] = '\\';
        path[length] = '\0';
        c = end;
    }
    return true;
}

}  // namespace

Directory *OpenDirectoryBeneath(const char *base, const char *below, bool make, bool *refused) {
    if (refused != nullptr) *refused = false;
    if (base == nullptr || below == nullptr) return nullptr;
    std::size_t slots = CountComponents(below) + 1;
    // The handle comes first, so that a refused one makes no directory.
    void *block = HeapAllocate(sizeof(Directory) + slots * sizeof(HANDLE));
    if (block == nullptr) {
        if (refused != nullptr) *refused = true;
        return nullptr;
    }
    auto *directory = static_cast<Directory *>(block);
    directory->path[0] = '\0';
    directory->count = 0;
    directory->handles = reinterpret_cast<HANDLE *>(directory + 1);
    if (!HoldAll(directory, base, below, make)) {
        CloseDirectory(directory);
        return nullptr;
    }
    return directory;
}

void CloseDirectory(Directory *directory) {
    if (directory == nullptr) return;
    for (std::size_t i = directory->count; i > 0; --i)
        ::CloseHandle(directory->handles[i - 1]);
    HeapRelease(directory);
}

Stream *CreateStreamIn(Directory *directory, const char *name) {
    char full[kNameLimit];
    if (directory == nullptr || !IsComponent(name) || !JoinName(directory, name, full))
        return nullptr;
    return win32::CreateExclusive(full, FILE_FLAG_OPEN_REPARSE_POINT);
}

bool RenameIn(Directory *directory, const char *oldName, const char *newName) {
    char from[kNameLimit];
    char to[kNameLimit];
    if (directory == nullptr || !IsComponent(oldName) || !IsComponent(newName) ||
        !JoinName(directory, oldName, from) || !JoinName(directory, newName, to))
        return false;
    return Rename(from, to);
}

bool RemoveIn(Directory *directory, const char *name) {
    char full[kNameLimit];
    if (directory == nullptr || !IsComponent(name) || !JoinName(directory, name, full))
        return false;
    return Remove(full);
}

bool SetReadOnlyIn(Directory *directory, const char *name, bool readOnly) {
    char full[kNameLimit];
    if (directory == nullptr || !IsComponent(name) || !JoinName(directory, name, full))
        return false;
    return SetReadOnly(full, readOnly);
}

bool SetModeIn(Directory *directory, const char *name, std::uint32_t mode, std::uint32_t) {
    return SetReadOnlyIn(directory, name, (mode & kModeWrite) == 0);
}

bool SetFileTimesIn(Directory *directory, const char *name, std::int64_t time) {
    char full[kNameLimit];
    if (directory == nullptr || !IsComponent(name) || !JoinName(directory, name, full))
        return false;
    return SetTimes(full, time, FILE_FLAG_OPEN_REPARSE_POINT);
}

// A directory's identity is not asked for here: each file opens its own.
bool HoldsDirectoryAt(Directory *, const char *) {
    return false;
}

// The read-only attribute of a file still open for writing, and times that
// the close may move again, are set by name once it is closed and in place.
bool SetModeAndTimesOf(Stream *, std::uint32_t, std::uint32_t, std::int64_t) {
    return false;
}

// A directory is never held past its member here (HoldsDirectoryAt cannot
// tell), so no file is written ahead into one.
bool WriteNewFileIn(Directory *, const char *, const void *, std::size_t, std::uint32_t,
                    std::uint32_t, std::int64_t) {
    return false;
}

// ---- volumes --------------------------------------------------------------

std::uint32_t DriveOf(const char *path) {
    if (path != nullptr && IsLetter(path[0]) && path[1] == ':') {
        char letter = path[0];
        if (letter >= 'a') letter = static_cast<char>(letter - 'a' + 'A');
        return static_cast<std::uint32_t>(letter - 'A');
    }
    int current = CurrentDrive();
    return current > 0 ? static_cast<std::uint32_t>(current - 1) : 0;
}

namespace {

// "X:\" for the drive path lies on: the volume calls want a root.
struct DriveRoot {
    char text[4];
};

DriveRoot RootOf(const char *path) {
    return {{static_cast<char>('A' + DriveOf(path)), ':', '\\', '\0'}};
}

}  // namespace

bool IsRemovable(const char *path) {
    return ::GetDriveTypeA(RootOf(path).text) == DRIVE_REMOVABLE;
}

// The bytes this process may still write on the volume (quotas count), in
// 64 bits: members reach 4 GiB - 1, and a volume holds far more.
std::int64_t FreeSpace(const char *path) {
    ULARGE_INTEGER available;
    if (::GetDiskFreeSpaceExA(RootOf(path).text, &available, nullptr, nullptr) == 0) return -1;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min<std::uint64_t>(available.QuadPart, kMax));
}

// ---- directory search -----------------------------------------------------

// All entries of one directory, read at FindFirst and handed out sorted, so
// the same tree always gives the same archive.
struct DirectorySearch {
    DirectoryEntry *entries;
    std::uint32_t count;
    std::uint32_t next;
};

namespace {

void ReleaseSearch(DirectorySearch *search) {
    if (search == nullptr) return;
    HeapRelease(search->entries);
    HeapRelease(search);
}

// Appends one entry, growing the array by doubling; false when the heap
// refuses (the entries so far stay).
bool Append(DirectorySearch *search, std::uint32_t &capacity, const DirectoryEntry &entry) {
    if (search->count == capacity) {
        std::uint32_t grown = std::max<std::uint32_t>(capacity * 2, 32);
        auto *block = static_cast<DirectoryEntry *>(HeapAllocate(grown * sizeof(DirectoryEntry)));
        if (block == nullptr) return false;
        if (search->count != 0)
            std::memcpy(block, search->entries, search->count * sizeof(DirectoryEntry));
        HeapRelease(search->entries);
        search->entries = block;
        capacity = grown;
    }
    search->entries[search->count++] = entry;
    return true;
}

// The entry found, its name in the process's code page; otherwise why the
// code page cannot spell it (a character missing, or the name too long for
// an entry), since the name would then open nothing or another file.
DWORD FromFindData(const WIN32_FIND_DATAW &data, DirectoryEntry &entry) {
    entry.attributes = data.dwFileAttributes &
                       (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
    entry.creationTime = ToUnixTime(data.ftCreationTime);
    entry.accessTime = ToUnixTime(data.ftLastAccessTime);
    entry.writeTime = ToUnixTime(data.ftLastWriteTime);
    entry.size = JoinSize(data.nFileSizeHigh, data.nFileSizeLow);
    // UTF-8 takes no default character, but refuses what it cannot encode
    // (an unpaired surrogate); another code page puts its default in place
    // of what it lacks, as the ANSI listing did, and '?' is in no real name.
    BOOL defaulted = FALSE;
    bool utf8 = ::GetACP() == CP_UTF8;
    int length =
        ::WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : 0, data.cFileName, -1,
                              entry.name, sizeof entry.name, nullptr, utf8 ? nullptr : &defaulted);
    if (length == 0 && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return ERROR_FILENAME_EXCED_RANGE;
    if (length == 0 || defaulted != FALSE || std::strchr(entry.name, '?') != nullptr)
        return ERROR_NO_UNICODE_TRANSLATION;
    return ERROR_SUCCESS;
}

bool Listed(const DirectorySearch *search, const char *name) {
    for (std::uint32_t i = 0; i < search->count; ++i) {
        if (std::strcmp(search->entries[i].name, name) == 0) return true;
    }
    return false;
}

// Reads every entry of the search into search; kRefused on a refused
// allocation, kReadFailed when FindNextFileW failed for another reason than
// the listing's end: the entries read until then are not all.  A name the
// process's code page cannot spell would open nothing: the listing is not
// whole either.
ListingFault CollectEntries(HANDLE find, WIN32_FIND_DATAW &data, DirectorySearch *search,
                            std::uint32_t &capacity) {
    DWORD unspelled = ERROR_SUCCESS;
    DirectoryEntry entry;
    do {
        if (DWORD why = FromFindData(data, entry); why != ERROR_SUCCESS) {
            unspelled = why;
            continue;
        }
        if (!Append(search, capacity, entry)) return ListingFault::kRefused;
    } while (::FindNextFileW(find, &data) != 0);
    if (::GetLastError() != ERROR_NO_MORE_FILES) return ListingFault::kReadFailed;
    if (unspelled != ERROR_SUCCESS) {
        ::SetLastError(unspelled);
        return ListingFault::kReadFailed;
    }
    return ListingFault::kNone;
}

}  // namespace

DirectorySearch *FindFirst(const char *directory, DirectoryEntry *entry, ListingFault *fault) {
    if (fault != nullptr) *fault = ListingFault::kNone;
    if (entry == nullptr) return nullptr;
    const char *given = directory != nullptr ? directory : "";
    std::size_t length = std::strlen(given);
    char pattern[kNameLimit];
    if (length + 3 > sizeof pattern) return nullptr;
    std::memcpy(pattern, given, length);
    if (length != 0 && !IsSlash(pattern[length - 1]) && pattern[length - 1] != ':')
        pattern[length++] = '\\';
    pattern[length++] = '*';
    pattern[length] = '\0';

    WIN32_FIND_DATAW data;
    WideName wide(pattern);
    if (wide.text() == nullptr) return nullptr;
    HANDLE find = ::FindFirstFileW(wide.text(), &data);
    if (find == INVALID_HANDLE_VALUE) return nullptr;
    auto *search = static_cast<DirectorySearch *>(HeapAllocateZeroed(sizeof(DirectorySearch)));
    std::uint32_t capacity = 0;
    ListingFault failed = ListingFault::kRefused;
    if (search != nullptr) failed = CollectEntries(find, data, search, capacity);
    ::FindClose(find);
    // A drive's root lists no "." and ".."; they are made up so that every
    // directory reads alike.
    DirectoryEntry dot;
    dot.attributes = kAttrDirectory;
    for (const char *name : {".", ".."}) {
        if (failed != ListingFault::kNone || Listed(search, name)) continue;
        std::strcpy(dot.name, name);
        if (!Append(search, capacity, dot)) failed = ListingFault::kRefused;
    }
    if (fault != nullptr) *fault = failed;
    if (failed != ListingFault::kNone || search->count == 0) {
        ReleaseSearch(search);
        return nullptr;
    }
    std::sort(search->entries, search->entries + search->count,
              [](const DirectoryEntry &a, const DirectoryEntry &b) {
                  return std::strcmp(a.name, b.name) < 0;
              });
    *entry = search->entries[search->next++];
    return search;
}

bool FindNext(DirectorySearch *search, DirectoryEntry *entry) {
    if (search == nullptr || entry == nullptr || search->next >= search->count) return false;
    *entry = search->entries[search->next++];
    return true;
}

void FindClose(DirectorySearch *search) {
    ReleaseSearch(search);
}

// ---- whole files ----------------------------------------------------------

std::int64_t ReadWholeFile(const char *name, void *buffer, std::size_t capacity,
                           FileStatus *status) {
    if (name == nullptr || status == nullptr) return -1;
    HANDLE file = OpenByName(name, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return -1;
    // A device or a pipe is never read: only files on a disk.
    // The status comes from the open handle, so that a file put in the name's
    // place between the open and the status cannot lend the one read its size
    // and times.
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(file) != FILE_TYPE_DISK || ::GetFileInformationByHandle(file, &info) == 0) {
        ::CloseHandle(file);
        return -1;
    }
    FillStatus(name, info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
               info.ftLastAccessTime, info.ftLastWriteTime, info.ftCreationTime, status);
    if ((status->mode & kModeRegular) == 0) {
        ::CloseHandle(file);
        return -1;
    }
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < capacity) {
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(capacity - done, 1u << 30));
        DWORD got = 0;
        if (::ReadFile(file, bytes + done, want, &got, nullptr) == 0) {
            ::CloseHandle(file);
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    ::CloseHandle(file);
    return static_cast<std::int64_t>(done);
}

bool WriteNewFile(const char *name, const void *bytes, std::size_t size, bool *taken) {
    *taken = false;
    if (name == nullptr) return false;
    // Not shared with anyone while it is written: the file is the run's own.
    HANDLE file = OpenByName(name, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return false;
    }
    const auto *from = static_cast<const unsigned char *>(bytes);
    std::size_t done = 0;
    while (done < size) {
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD put = 0;
        if (::WriteFile(file, from + done, want, &put, nullptr) == 0 || put == 0) break;
        done += put;
    }
    bool whole = ::CloseHandle(file) != 0 && done == size;
    if (!whole) win32::DeleteByName(name);
    return whole;
}

// ---- threads --------------------------------------------------------------

struct Thread {
    HANDLE handle;
    void (*body)(void *);
    void *argument;
};

struct Monitor {
    CRITICAL_SECTION lock;
};

struct Condition {
    CONDITION_VARIABLE condition;
};

namespace {

DWORD WINAPI RunThread(LPVOID record) {
    auto *thread = static_cast<Thread *>(record);
    thread->body(thread->argument);
    return 0;
}

}  // namespace

std::uint32_t ProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        std::uint32_t count = 0;
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

Thread *StartThread(void (*body)(void *), void *argument) {
    auto *thread = static_cast<Thread *>(HeapAllocate(sizeof(Thread)));
    if (thread == nullptr) return nullptr;
    thread->body = body;
    thread->argument = argument;
    thread->handle = ::CreateThread(nullptr, 0, RunThread, thread, 0, nullptr);
    if (thread->handle == nullptr) {
        HeapRelease(thread);
        return nullptr;
    }
    return thread;
}

void JoinThread(Thread *thread) {
    if (thread == nullptr) return;
    ::WaitForSingleObject(thread->handle, INFINITE);
    ::CloseHandle(thread->handle);
    HeapRelease(thread);
}

Monitor *CreateMonitor() {
    auto *monitor = static_cast<Monitor *>(HeapAllocate(sizeof(Monitor)));
    if (monitor == nullptr) return nullptr;
    ::InitializeCriticalSection(&monitor->lock);
    return monitor;
}

void DestroyMonitor(Monitor *monitor) {
    if (monitor == nullptr) return;
    ::DeleteCriticalSection(&monitor->lock);
    HeapRelease(monitor);
}

void Enter(Monitor *monitor) {
    ::EnterCriticalSection(&monitor->lock);
}

void Leave(Monitor *monitor) {
    ::LeaveCriticalSection(&monitor->lock);
}

Condition *CreateCondition() {
    auto *condition = static_cast<Condition *>(HeapAllocate(sizeof(Condition)));
    if (condition == nullptr) return nullptr;
    ::InitializeConditionVariable(&condition->condition);
    return condition;
}

void DestroyCondition(Condition *condition) {
    // A condition variable holds nothing to release.
    HeapRelease(condition);
}

void Wait(Condition *condition, Monitor *monitor) {
    ::SleepConditionVariableCS(&condition->condition, &monitor->lock, INFINITE);
}

void WakeAll(Condition *condition) {
    ::WakeAllConditionVariable(&condition->condition);
}

}  // namespace kq::host
