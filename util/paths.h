// paths.h -- path, name and file utilities shared by the archive operations
#ifndef KQ_UTIL_PATHS_H
#define KQ_UTIL_PATHS_H

#include <cstdint>

namespace kq {

constexpr std::int32_t kMaxFullPath = 268;
constexpr std::int32_t kMaxDirectoryPart = 253;

// Work-file numbers have five digits, 1 to kLastWorkNumber.  A process
// starts at a number of its own, drawn at its first work name, so that runs
// of different processes in one directory rarely try the same names; each
// name tried takes the next number, and after the last comes the first
// again, so that a process never runs out of names.
constexpr std::uint32_t kLastWorkNumber = 99999;
struct WorkNameState {
    std::uint32_t workCounter = 0;  // the number tried last
    bool started = false;           // workCounter holds a number (drawn or set)
};
extern WorkNameState workNameState;

// True for a directory separator: '\' everywhere, and '/' on hosts without
// drive letters.
bool IsSeparator(char c);
// True for a character after which the file-name part starts: a separator,
// or ':' on hosts with drive letters.
bool EndsDirectoryPart(char c);

// ASCII case folding: 'A'..'Z' become 'a'..'z', every other byte stays, in
// any locale the application may have set.
char FoldAscii(char c);
// FoldAscii, with '/' made '\' on every host.
char FoldNameChar(char c);
// The library's one rule for member names: the same when they agree over
// their whole length after FoldNameChar, so "SRC/a.c" and "src\A.C" are one
// member and a name is never the same as its prefix.
bool SameMemberName(const char *a, const char *b);

// Where a name's stored form begins: past a leading drive (on hosts with
// drive letters), then past every leading "./" or ".\", every leading "../"
// or "..\" and every leading separator, so the result never starts with a
// separator or climbs upwards ("./../x" gives "x").  A dot that begins a file
// name stays: ".profile" is kept whole.
const char *StoredNameStart(const char *name);

bool HasExtension(const char *name);
// The position in path just after its directory part.
const char *FileNamePart(const char *path);
char *FileNamePart(char *path);
// Cuts path in place just after its directory part; returns path.
char *CutToDirectory(char *path);
// The host's full path of name in buffer; false (buffer empty) when the host
// cannot make it.  Needs no heap, so it fails for no want of memory.
bool FullPathInto(const char *name, char (&buffer)[kMaxFullPath + 1]);
// A new heap string with the host's full path of name, or null.
char *FullPathCopy(const char *name);
// The current directory in buffer (at most size - 1 characters); with a null
// buffer, a new heap buffer of size + 1 bytes; when no memory is available,
// the buffer passed in, unchanged.
char *CurrentDirectoryCopy(char *buffer, std::int32_t size);
// True when name exists and may be read and written.
bool IsWritableFile(const char *name);
// Length in bytes, or KQ_ERR_BAD_HANDLE when it cannot be opened.
std::int64_t FileSizeByName(const char *name);
// Each of these is true when the host did it; false for a null name or
// when the host refused.  RenameFile replaces an existing newName.
bool RenameFile(const char *oldName, const char *newName);
bool RemoveFile(const char *name);
// Sets the access and modification times.
bool SetFileTimes(const char *name, std::uint32_t time);
// Makes the file read-only when mode lacks KQ_MODE_WRITE, else writable.
bool SetFileMode(const char *name, std::uint32_t mode);
void MakeOutputDirectories(const char *path);
// A new heap string naming a file in directory that does not exist yet, or
// null.  prefix: at most 3 characters, "KQ" when empty.  refused, when
// given, tells whether null came from the heap rather than from the names.
char *MakeWorkName(const char *directory, const char *prefix, bool *refused = nullptr);
// True when the file-name part of path has the form of the archive runs'
// work files, KQ, five digits and .$$$ (letters in any case).
bool IsWorkFileName(const char *path);

}  // namespace kq

#endif
