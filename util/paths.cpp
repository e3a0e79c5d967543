// paths.cpp -- path, name and file utilities, and the exported file utilities
#include "util/paths.h"

#include <cstring>

#include "core/heap.h"
#include "core/host.h"
#include "kq.h"

namespace kq {

WorkNameState workNameState;

namespace {

constexpr std::size_t kWorkNumberSize = 15;  // "%05u.$$$" of any 32-bit value
constexpr std::size_t kMaxPrefix = 3;
constexpr const char *kDefaultPrefix = "KQ";

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "C:" and the like, on hosts that know drives.
bool StartsWithDrive(const char *name) {
    return host::HasDriveLetters() && IsLetter(name[0]) && name[1] == ':';
}

// Length of a leading "." or ".." component (followed by a separator or the
// end of the name), else 0.
std::size_t DotComponentLength(const char *name) {
    std::size_t dots = 0;
    while (dots < 2 && name[dots] == '.')
        ++dots;
    if (dots == 0) return 0;
    return name[dots] == '\0' || IsSeparator(name[dots]) ? dots : 0;
}

}  // namespace

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char FoldNameChar(char c) {
    return c == '/' ? '\\' : FoldAscii(c);
}

bool SameMemberName(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (FoldNameChar(*a) != FoldNameChar(*b)) return false;
    }
    return *a == *b;
}

bool IsSeparator(char c) {
    return c == '\\' || (c == '/' && !host::HasDriveLetters());
}

bool EndsDirectoryPart(char c) {
    return IsSeparator(c) || (c == ':' && host::HasDriveLetters());
}

// Leading "." and ".." components go as well as "./": a stored name never
// climbs above the directory it is extracted into, so "./../x" is stored as
// "x" (and "." or ".." alone leave nothing to store).
const char *StoredNameStart(const char *name) {
    if (name == nullptr) return nullptr;
    if (StartsWithDrive(name)) name += 2;
    for (;;) {
        if (IsSeparator(*name)) {
            ++name;
            continue;
        }
        std::size_t dots = DotComponentLength(name);
        if (dots == 0) return name;
        name += dots;
    }
}

bool HasExtension(const char *name) {
    if (name == nullptr) return false;
    const char *dot = std::strrchr(name, '.');
    if (dot == nullptr || dot == name) return false;
    char before = dot[-1];
    return before != '.' && !IsSeparator(before);
}

const char *FileNamePart(const char *path) {
    if (path == nullptr) return nullptr;
    const char *start = path;
    for (const char *c = path; *c != '\0'; ++c)
        if (EndsDirectoryPart(*c)) start = c + 1;
    return start;
}

char *FileNamePart(char *path) {
    return const_cast<char *>(FileNamePart(static_cast<const char *>(path)));
}

char *CutToDirectory(char *path) {
    if (path != nullptr) *FileNamePart(path) = '\0';
    return path;
}

bool FullPathInto(const char *name, char (&buffer)[kMaxFullPath + 1]) {
    if (name == nullptr || !host::FullPath(name, buffer, sizeof buffer)) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

char *FullPathCopy(const char *name) {
    char buffer[kMaxFullPath + 1];
    return FullPathInto(name, buffer) ? HeapCopyString(buffer) : nullptr;
}

// When the host cannot tell the current directory (or it is longer than
// size - 1), the buffer holds the empty string rather than stale bytes.
char *CurrentDirectoryCopy(char *buffer, std::int32_t size) {
    if (size <= 0) return buffer;
    char *target = buffer;
    if (target == nullptr) {
        target = HeapNewArray<char>(static_cast<std::size_t>(size) + 1);
        if (target == nullptr) return buffer;
    }
    if (!host::CurrentDirectory(target, static_cast<std::size_t>(size))) target[0] = '\0';
    return target;
}

bool IsWritableFile(const char *name) {
    if (name == nullptr || !host::Exists(name)) return false;
    return host::CanReadAndWrite(name);
}

// The file is opened through the host rather than the stream table, so the
// answer needs neither a free handle nor the heap: closing an archive
// measures its work file with it and must not fail for want of memory.
std::int64_t FileSizeByName(const char *name) {
    if (name == nullptr) return KQ_ERR_BAD_HANDLE;
    host::Stream *stream = host::OpenStream(name, "rb");
    if (stream == nullptr) return KQ_ERR_BAD_HANDLE;
    // The host's 64-bit offsets: a file of 2 GiB or more still has its size.
    std::int64_t size = -1;
    if (host::SeekStream(stream, 0, 2)) size = host::TellStream(stream);
    host::CloseStream(stream);
    return size >= 0 ? size : KQ_ERR_BAD_HANDLE;
}

bool RenameFile(const char *oldName, const char *newName) {
    if (oldName == nullptr || newName == nullptr) return false;
    return host::Rename(oldName, newName);
}

bool RemoveFile(const char *name) {
    if (name == nullptr) return false;
    return host::Remove(name);
}

bool SetFileTimes(const char *name, std::uint32_t time) {
    if (name == nullptr) return false;
    return host::SetFileTimes(name, static_cast<std::int64_t>(time));
}

bool SetFileMode(const char *name, std::uint32_t mode) {
    if (name == nullptr) return false;
    bool readOnly = (mode & KQ_MODE_WRITE) == 0;
    return host::SetReadOnly(name, readOnly);
}

// Works in a buffer of its own, so that it never depends on the heap: a
// directory left unmade for want of memory would pass for one that cannot
// be made.
void MakeOutputDirectories(const char *path) {
    if (path == nullptr) return;
    std::size_t directoryLength = static_cast<std::size_t>(FileNamePart(path) - path);
    if (directoryLength == 0) return;
    char copy[kMaxFullPath + 1];
    if (directoryLength > static_cast<std::size_t>(kMaxFullPath)) return;
    std::memcpy(copy, path, directoryLength);
    copy[directoryLength] = '\0';
    if (kqIsDirectory(copy) == 0) {
        // Every prefix up to a separator; those that exist are refused and
        // that is fine.  A leading separator names the root: nothing to make.
        for (std::size_t i = 1; i < directoryLength; ++i) {
            if (!IsSeparator(copy[i])) continue;
            char kept = copy[i];
            copy[i] = '\0';
            host::MakeDirectory(copy);
            copy[i] = kept;
        }
    }
}

// A directory longer than the directory-part limit is refused rather than
// cut: a shortened directory would name some other place.
char *MakeWorkName(const char *directory, const char *prefix, bool *refused) {
    if (refused != nullptr) *refused = false;
    if (directory == nullptr || prefix == nullptr) return nullptr;
    std::size_t directoryLength = std::strlen(directory);
    if (directoryLength > static_cast<std::size_t>(kMaxDirectoryPart)) return nullptr;
    char *name = HeapNewArray<char>(kMaxFullPath + 2);
    if (name == nullptr) {
        if (refused != nullptr) *refused = true;
        return nullptr;
    }

    if (prefix[0] == '\0') prefix = kDefaultPrefix;
    std::size_t prefixLength = strnlen(prefix, kMaxPrefix);
    std::memcpy(name, directory, directoryLength);
    std::size_t length = directoryLength;
    if (length != 0 && !IsSeparator(name[length - 1])) name[length++] = '\\';
    std::memcpy(name + length, prefix, prefixLength);
    length += prefixLength;

    char number[kWorkNumberSize];
    WorkNameState &state = workNameState;
    if (!state.started) {
        state.workCounter = host::ProcessSeed() % kLastWorkNumber;
        state.started = true;
    }
    // Every number once at most: only a directory holding all of them
    // leaves no name.
    for (std::uint32_t tried = 0; tried < kLastWorkNumber; ++tried) {
        state.workCounter = state.workCounter % kLastWorkNumber + 1;
        host::FormatWorkNumber(number, state.workCounter);
        std::memcpy(name + length, number, std::strlen(number) + 1);
        // Any existing entry counts as taken, whether it can be read or not:
        // the caller creates the name exclusively.
        if (!host::Exists(name)) return name;
    }
    HeapRelease(name);
    return nullptr;
}

bool IsWorkFileName(const char *path) {
    if (path == nullptr) return false;
    const char *name = FileNamePart(path);
    if (std::strlen(name) != 11 || FoldAscii(name[0]) != 'k' || FoldAscii(name[1]) != 'q')
        return false;
    for (int i = 2; i < 7; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return std::strcmp(name + 7, ".$$$") == 0;
}

}  // namespace kq

extern "C" {

KQ_EXPORT char *KQ_API kqTrim(char *text) {
    if (text == nullptr) return nullptr;
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
    return text;
}

KQ_EXPORT int16_t KQ_API kqFileExists(const char *name) {
    if (name == nullptr) return 0;
    return kq::host::Exists(name) ? 1 : 0;
}

KQ_EXPORT int16_t KQ_API kqIsDirectory(const char *path) {
    if (path == nullptr) return 0;
    // A bare drive counts without asking: the host cannot stat "Q:".
    if (kq::host::HasDriveLetters() && kq::IsLetter(path[0]) && path[1] == ':' && path[2] == '\0')
        return 1;
    kq::host::FileStatus status;
    if (!kq::host::GetFileStatus(path, &status)) return 0;
    return (status.mode & kq::host::kModeDirectory) != 0 ? 1 : 0;
}

KQ_EXPORT int16_t KQ_API kqTempPath(const char *) {
    return KQ_ERR_UNSUPPORTED;
}

KQ_EXPORT int16_t KQ_API kqIsBinary(const char *) {
    return KQ_ERR_UNSUPPORTED;
}

KQ_EXPORT int16_t KQ_API kqFormatDiskette(int32_t, int32_t, int32_t) {
    return KQ_ERR_UNSUPPORTED;
}

}  // extern "C"
