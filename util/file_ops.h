// file_ops.h -- the file operations of the archive runs, by name or inside a
// held directory, over the host layer
#ifndef KQ_UTIL_FILE_OPS_H
#define KQ_UTIL_FILE_OPS_H

#include <cstdint>

#include "util/path_syntax.h"

namespace kq {

namespace host {
struct Directory;
}

// The host's full path of name in buffer; false (buffer empty) when the host
// cannot make it.  Needs no heap, so it fails for no want of memory.
bool FullPathInto(const char *name, char (&buffer)[kMaxFullPath + 1]);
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
void MakeOutputDirectories(const char *path);

// The same inside directory (held open by host::OpenDirectoryBeneath): each
// name is one component, and none of these follows a link standing at it.
// RenameFileAt replaces newName in one atomic step; SetFileModeAt gives the
// permission bits of a member's mode limited by mask (host::SetModeIn).
bool RenameFileAt(host::Directory *directory, const char *oldName, const char *newName);
bool RemoveFileAt(host::Directory *directory, const char *name);
bool SetFileModeAt(host::Directory *directory, const char *name, std::uint32_t mode,
                   std::uint32_t mask);
bool SetFileTimesAt(host::Directory *directory, const char *name, std::int64_t time);

}  // namespace kq

#endif
