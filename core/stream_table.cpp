// stream_table.cpp -- the StreamTable and the nine exported stream functions
#include "core/stream_table.h"

#include <limits>

#include "core/heap.h"
#include "kq.h"

namespace kq {

StreamTable streamTable;

namespace {

// Host mode strings by the four low mode bits.  Create outranks append, and
// append outranks a plain read or write; read beside create or append opens
// for reading too ("w+", "a+"), and read with write alone updates a file
// that must exist ("r+").  "b" is always there so that no stream translates
// line ends.  Null: no mode bit, refused.
constexpr const char *kModeStrings[16] = {
    nullptr, "rb",  "wb", "r+b",  // 0 none, 1 read, 2 write, 3 read+write
    "ab",    "a+b", "ab", "a+b",  // 4..7 append (with read: "a+")
    "wb",    "w+b", "wb", "w+b",  // 8..15 create outranks append
    "wb",    "w+b", "wb", "w+b",
};

// Enters a stream the host has opened: the lowest free entry takes it and a
// copy of the name.  The stream is closed again when it cannot be entered.
std::int32_t EnterStream(host::Stream *stream, const char *name) {
    std::int32_t handle = 0;
    while (handle < kStreamCount && streamTable.entries[handle].inUse != 0)
        ++handle;
    if (handle == kStreamCount) {
        host::CloseStream(stream);
        return KQ_ERR_NO_HANDLES;
    }
    char *copy = HeapCopyString(name);
    if (copy == nullptr) {
        host::CloseStream(stream);
        return KQ_ERR_NO_MEMORY;
    }
    StreamEntry &entry = streamTable.entries[handle];
    entry.stream = stream;
    entry.name = copy;
    entry.inUse = 1;
    return handle;
}

// An offset as the 32-bit exports report it: KQ_ERR_OFFSET_RANGE beyond
// 2 GiB - 1, -1 for a host failure.
std::int32_t NarrowOffset(std::int64_t offset) {
    if (offset < 0) return -1;
    if (offset > std::numeric_limits<std::int32_t>::max()) return KQ_ERR_OFFSET_RANGE;
    return static_cast<std::int32_t>(offset);
}

}  // namespace

std::int64_t StreamSeek(std::int32_t handle, std::int64_t offset, int origin) {
    StreamEntry *entry = FindStreamEntry(handle);
    if (entry == nullptr || !host::SeekStream(entry->stream, offset, origin)) return -1;
    return host::TellStream(entry->stream);
}

std::int64_t StreamLength(std::int32_t handle) {
    StreamEntry *entry = FindStreamEntry(handle);
    return entry != nullptr ? host::StreamLength(entry->stream) : -1;
}

std::size_t StreamRead(std::int32_t handle, void *buffer, std::size_t count) {
    StreamEntry *entry = FindStreamEntry(handle);
    if (entry == nullptr || buffer == nullptr || count == 0) return 0;
    return host::ReadBlock(entry->stream, buffer, count);
}

std::size_t StreamWrite(std::int32_t handle, const void *buffer, std::size_t count) {
    StreamEntry *entry = FindStreamEntry(handle);
    if (entry == nullptr || buffer == nullptr || count == 0) return 0;
    return host::WriteBlock(entry->stream, buffer, count);
}

bool StreamAtEof(std::int32_t handle) {
    StreamEntry *entry = FindStreamEntry(handle);
    return entry != nullptr && host::StreamAtEof(entry->stream);
}

std::int16_t StreamFileStatus(std::int32_t handle, host::FileStatus *status) {
    StreamEntry *entry = FindStreamEntry(handle);
    if (entry == nullptr) return KQ_ERR_BAD_HANDLE;
    return host::GetFileStatus(entry->name, status) ? KQ_OK : KQ_ERR_FAILED;
}

std::int32_t OpenFileExclusive(const char *name, const host::FileKeep *like) {
    if (name == nullptr) return KQ_ERR_INVALID_ARG;
    host::Stream *stream = host::CreateStreamExclusive(name, like);
    if (stream == nullptr) return KQ_ERR_FAILED;
    return EnterStream(stream, name);
}

std::int32_t OpenFileForUpdate(const char *name, bool *created) {
    if (name == nullptr) return KQ_ERR_INVALID_ARG;
    host::Stream *stream = host::OpenStreamForUpdate(name, created);
    if (stream == nullptr) return KQ_ERR_FAILED;
    return EnterStream(stream, name);
}

host::Stream *HostStream(std::int32_t handle) {
    StreamEntry *entry = FindStreamEntry(handle);
    return entry != nullptr ? entry->stream : nullptr;
}

std::int32_t OpenFileExclusiveIn(host::Directory *directory, const char *name,
                                 const char *fullName) {
    if (directory == nullptr || name == nullptr || fullName == nullptr) return KQ_ERR_INVALID_ARG;
    host::Stream *stream = host::CreateStreamIn(directory, name);
    if (stream == nullptr) return KQ_ERR_FAILED;
    return EnterStream(stream, fullName);
}

bool FlushFile(std::int32_t handle) {
    StreamEntry *entry = FindStreamEntry(handle);
    if (entry == nullptr) return false;
    return host::FlushStream(entry->stream);
}

bool SyncFile(std::int32_t handle) {
    StreamEntry *entry = FindStreamEntry(handle);
    if (entry == nullptr) return false;
    return host::SyncStream(entry->stream);
}

bool TruncateFile(std::int32_t handle, std::int64_t length) {
    StreamEntry *entry = FindStreamEntry(handle);
    if (entry == nullptr) return false;
    return host::TruncateStream(entry->stream, length);
}

bool TakeStreamError(std::int32_t handle) {
    StreamEntry *entry = FindStreamEntry(handle);
    return entry != nullptr && host::TakeStreamError(entry->stream);
}

}  // namespace kq

using namespace kq;

extern "C" {

KQ_EXPORT int32_t KQ_API kqOpenFile(const char *name, int32_t mode) {
    if (name == nullptr) return KQ_ERR_INVALID_ARG;
    const char *hostMode = kModeStrings[mode & 0x0F];
    if (hostMode == nullptr) return KQ_ERR_INVALID_ARG;
    // The name goes to the host exactly as given: one that is too long for
    // it is refused there, never shortened into another file's name.
    host::Stream *stream = host::OpenStream(name, hostMode);
    if (stream == nullptr) return KQ_ERR_FAILED;
    return EnterStream(stream, name);
}

KQ_EXPORT int16_t KQ_API kqCloseFile(int32_t handle) {
    StreamEntry *entry = FindStreamEntry(handle);
    if (entry == nullptr) return KQ_ERR_BAD_HANDLE;
    HeapRelease(entry->name);
    host::CloseStream(entry->stream);  // a failed final flush is not reported
    entry->stream = nullptr;
    entry->name = nullptr;
    entry->inUse = 0;
    return KQ_OK;
}

// The exports below are the 32-bit face of the calls above: counts and
// offsets that 32 bits cannot carry are refused, never cut.

KQ_EXPORT int32_t KQ_API kqRead(int32_t handle, void *buffer, int32_t count) {
    if (count <= 0) return 0;
    return static_cast<int32_t>(StreamRead(handle, buffer, static_cast<std::size_t>(count)));
}

KQ_EXPORT int32_t KQ_API kqWrite(int32_t handle, const void *buffer, int32_t count) {
    if (count <= 0) return 0;
    return static_cast<int32_t>(StreamWrite(handle, buffer, static_cast<std::size_t>(count)));
}

KQ_EXPORT int32_t KQ_API kqGetByte(int32_t handle) {
    return StreamGetByte(handle);
}

KQ_EXPORT int32_t KQ_API kqPutByte(int32_t byte, int32_t handle) {
    return StreamPutByte(handle, byte);
}

KQ_EXPORT int32_t KQ_API kqTell(int32_t handle) {
    return FindStreamEntry(handle) != nullptr ? NarrowOffset(StreamTell(handle)) : -1;
}

KQ_EXPORT int32_t KQ_API kqLseek(int32_t handle, int32_t offset, int32_t origin) {
    std::int64_t before = StreamTell(handle);
    if (before < 0) return -1;
    std::int64_t after = StreamSeek(handle, offset, origin);
    if (after < 0) return -1;
    // A position the result cannot report is not taken: the caller could
    // never tell where the stream stands, nor come back to it.
    if (after > std::numeric_limits<std::int32_t>::max()) {
        StreamSeek(handle, before, 0);
        return KQ_ERR_OFFSET_RANGE;
    }
    return static_cast<int32_t>(after);
}

KQ_EXPORT int32_t KQ_API kqEof(int32_t handle) {
    if (FindStreamEntry(handle) == nullptr) return -1;
    return StreamAtEof(handle) ? 16 : 0;
}

}  // extern "C"
