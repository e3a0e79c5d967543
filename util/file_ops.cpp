// file_ops.cpp -- file operations over the host layer
#include "util/file_ops.h"

#include <cstring>

#include "core/heap.h"
#include "core/host.h"
#include "kq.h"

namespace kq {

bool FullPathInto(const char *name, char (&buffer)[kMaxFullPath + 1]) {
    if (name == nullptr || !host::FullPath(name, buffer, sizeof buffer)) {
        buffer[0] = '\0';
        return false;
    }
    return true;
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

bool RenameFileAt(host::Directory *directory, const char *oldName, const char *newName) {
    if (oldName == nullptr || newName == nullptr) return false;
    return host::RenameIn(directory, oldName, newName);
}

bool RemoveFileAt(host::Directory *directory, const char *name) {
    if (name == nullptr) return false;
    return host::RemoveIn(directory, name);
}

bool SetFileModeAt(host::Directory *directory, const char *name, std::uint32_t mode,
                   std::uint32_t mask) {
    if (name == nullptr) return false;
    return host::SetModeIn(directory, name, mode, mask);
}

bool SetFileTimesAt(host::Directory *directory, const char *name, std::int64_t time) {
    if (name == nullptr) return false;
    return host::SetFileTimesIn(directory, name, time);
}

}  // namespace kq
