// stream_table.h -- the 20-entry StreamTable behind the exported stream functions
#ifndef KQ_CORE_STREAM_TABLE_H
#define KQ_CORE_STREAM_TABLE_H

#include <cstddef>
#include <cstdint>

#include "core/host.h"

namespace kq {

constexpr std::int32_t kStreamCount = 20;

struct StreamEntry {
    host::Stream *stream = nullptr;  // none while free
    char *name = nullptr;            // the name exactly as passed to kqOpenFile
    std::int32_t inUse = 0;
};

struct StreamTable {
    StreamEntry entries[kStreamCount];
};

extern StreamTable streamTable;

// Whether handle can name an entry at all (0..19), open or not.  The one
// range check of the library: FindStreamEntry also wants the entry open.
inline bool ValidHandle(std::int32_t handle) {
    return handle >= 0 && handle < kStreamCount;
}

// The entry of a valid handle that is open, or null.
inline StreamEntry *FindStreamEntry(std::int32_t handle) {
    if (!ValidHandle(handle)) return nullptr;
    StreamEntry *entry = &streamTable.entries[handle];
    return entry->inUse == 1 ? entry : nullptr;
}

// ---- the library's own stream calls ---------------------------------------
// Positions are 64-bit and counts unbounded by 32 bits, so that an archive
// may be as large as the file system allows; the exported kqTell, kqLseek,
// kqRead, ... are adapters over these.  Each checks the handle (open or not)
// first and then makes one host call, as the exports do.

// Current offset; -1 for a handle that is not open or a host failure.
inline std::int64_t StreamTell(std::int32_t handle) {
    StreamEntry *entry = FindStreamEntry(handle);
    return entry != nullptr ? host::TellStream(entry->stream) : -1;
}

// Seeks (origin 0 start, 1 current, 2 end) and clears the end-of-file mark.
// The new offset, or -1 (handle not open, bad origin, host failure).
std::int64_t StreamSeek(std::int32_t handle, std::int64_t offset, int origin);

// Length of the stream's file, the position unchanged; -1 when it cannot be
// found.
std::int64_t StreamLength(std::int32_t handle);

// Bytes read or written; 0 for a handle that is not open or a null buffer.
std::size_t StreamRead(std::int32_t handle, void *buffer, std::size_t count);
std::size_t StreamWrite(std::int32_t handle, const void *buffer, std::size_t count);

// The engine's byte path: range check, flag test, load, one buffered call.
inline int StreamGetByte(std::int32_t handle) {
    StreamEntry *entry = FindStreamEntry(handle);
    return entry != nullptr ? host::GetByte(entry->stream) : -1;
}
inline int StreamPutByte(std::int32_t handle, int byte) {
    StreamEntry *entry = FindStreamEntry(handle);
    return entry != nullptr ? host::PutByte(entry->stream, byte) : -1;
}

// Whether the end-of-file mark is set; false for a handle that is not open.
bool StreamAtEof(std::int32_t handle);

// Host file status of the file an entry names: KQ_OK, KQ_ERR_FAILED when the
// host cannot report it, KQ_ERR_BAD_HANDLE for a handle that is not open.
std::int16_t StreamFileStatus(std::int32_t handle, host::FileStatus *status);

// True when a read or write of the open stream behind handle failed since
// the last call (a device error, not the end of the file); the mark is
// cleared.  False for a handle that names no open stream.
bool TakeStreamError(std::int32_t handle);

// Creates name exclusively (fails when it exists) and enters it like
// kqOpenFile with mode 10; with like, as host::CreateStreamExclusive makes
// it.  Returns the handle or a kqOpenFile result code.
std::int32_t OpenFileExclusive(const char *name, const host::FileKeep *like = nullptr);

// Opens name like kqOpenFile with mode 7 (read, and append, creating it
// when missing); created tells whether this call made the file.
std::int32_t OpenFileForUpdate(const char *name, bool *created);

// The host stream behind an open handle, or null.
host::Stream *HostStream(std::int32_t handle);

// OpenFileExclusive for name inside a directory held open (no link at name
// is followed); the entry carries fullName, the file's path.
std::int32_t OpenFileExclusiveIn(host::Directory *directory, const char *name,
                                 const char *fullName);

// Each of these is true when it was done; false for a handle that is not
// open, or when the host refused.

// Hands a stream's buffered bytes to the operating system, so that a write
// the file system refuses shows now rather than at close.
bool FlushFile(std::int32_t handle);

// Flushes a stream to the disk (for the atomic archive replacement).
bool SyncFile(std::int32_t handle);

// Cuts an open file back to length bytes (a failed member addition leaves
// nothing of itself); the position is then length.
bool TruncateFile(std::int32_t handle, std::int64_t length);

}  // namespace kq

#endif
