// host_win32_stream.cpp -- the host layer's buffered streams on 32-bit Windows, over
// file handles
//
// The C runtime's FILE does not behave as the stream table needs under
// Windows (its append, end-of-file and sharing rules differ), so streams are
// buffered files of their own that keep the C library's rules as glibc
// gives them: reads and writes share one position, a write in append mode
// goes to the end and tell then reports the end, the end-of-file mark sticks
// until a seek, and a refused flush drops the bytes it could not write.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/host.h"
#include "core/host_win32_internal.h"

namespace kq::host {

using win32::kShareAll;

namespace {

// Stream buffer: large enough that the engine's one-byte calls reach the
// operating system only once per 64 KiB.
constexpr std::size_t kStreamBuffer = 64 * 1024;

}  // namespace

struct Stream {
    HANDLE file;
    bool canRead;
    bool canWrite;
    bool append;
    bool atEof;
    bool failed;  // a read or write failed since the error mark was last taken
    // The buffer holds either bytes read ahead (index of used consumed) or
    // bytes still to be written (used of them), never both.
    enum class State { kIdle, kReading, kWriting } state;
    std::int64_t base;  // file offset of buffer[0]; the position while idle
    std::size_t used;
    std::size_t index;
    std::uint8_t buffer[kStreamBuffer];
};

namespace {

// The stream stands where the C runtime's FILE stands on other hosts, so it
// comes from the process heap directly: refusals injected into the
// library's heap reach the same allocations on every host.
Stream *NewStream(HANDLE file, bool canRead, bool canWrite, bool append) {
    void *block = ::HeapAlloc(::GetProcessHeap(), 0, sizeof(Stream));
    if (block == nullptr) return nullptr;
    auto *stream = static_cast<Stream *>(block);
    stream->file = file;
    stream->canRead = canRead;
    stream->canWrite = canWrite;
    stream->append = append;
    stream->atEof = false;
    stream->failed = false;
    stream->state = Stream::State::kIdle;
    stream->base = 0;
    stream->used = 0;
    stream->index = 0;
    return stream;
}

void FreeStream(Stream *stream) {
    ::HeapFree(::GetProcessHeap(), 0, stream);
}

bool MoveTo(HANDLE file, std::int64_t offset) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return ::SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != 0;
}

std::int64_t FileLength(HANDLE file) {
    LARGE_INTEGER size;
    return ::GetFileSizeEx(file, &size) != 0 ? size.QuadPart : -1;
}

std::int64_t Position(const Stream *stream) {
    switch (stream->state) {
        case Stream::State::kReading:
            return stream->base + static_cast<std::int64_t>(stream->index);
        case Stream::State::kWriting:
            return stream->base + static_cast<std::int64_t>(stream->used);
        case Stream::State::kIdle:
            break;
    }
    return stream->base;
}

// Writes count bytes at the operating system's current position; the
// number it took.
std::size_t WriteOut(HANDLE file, const std::uint8_t *bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD written = 0;
        if (::WriteFile(file, bytes + done, chunk, &written, nullptr) == 0 || written == 0) break;
        done += written;
    }
    return done;
}

// Hands pending bytes to the operating system and leaves the stream idle at
// the position after the bytes that got through.  In append mode they go to
// the file's end as it is now.
bool FlushWrites(Stream *stream) {
    if (stream->state != Stream::State::kWriting) return true;
    stream->state = Stream::State::kIdle;
    std::size_t pending = stream->used;
    stream->used = 0;
    if (pending == 0) return true;
    std::int64_t end = stream->append ? FileLength(stream->file) : stream->base;
    if (end < 0 || !MoveTo(stream->file, end)) {
        stream->failed = true;
        return false;
    }
    stream->base = end;
    std::size_t written = WriteOut(stream->file, stream->buffer, pending);
    stream->base += static_cast<std::int64_t>(written);
    if (written != pending) stream->failed = true;
    return written == pending;
}

// Leaves the stream idle at its logical position: pending writes flushed,
// bytes read ahead dropped.
bool Settle(Stream *stream) {
    if (stream->state == Stream::State::kReading) {
        stream->base += static_cast<std::int64_t>(stream->index);
        stream->state = Stream::State::kIdle;
        stream->used = 0;
        stream->index = 0;
        return true;
    }
    return FlushWrites(stream);
}

// Reads count bytes at offset; the number read, 0 at the end, -1 on error.
long long ReadAt(HANDLE file, std::int64_t offset, void *buffer, std::size_t count) {
    if (!MoveTo(file, offset)) return -1;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD got = 0;
    if (::ReadFile(file, buffer, chunk, &got, nullptr) == 0) return -1;
    return got;
}

// Refills an empty read buffer; false at the end of the file (the mark is
// then set) or on an error.
bool Refill(Stream *stream) {
    std::int64_t position = Position(stream);
    long long got = ReadAt(stream->file, position, stream->buffer, kStreamBuffer);
    stream->state = Stream::State::kReading;
    stream->base = position;
    stream->index = 0;
    stream->used = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (got == 0) stream->atEof = true;
    if (got < 0) stream->failed = true;
    return got > 0;
}

struct OpenMode {
    bool read;
    bool write;
    bool append;
    bool truncate;
    DWORD disposition;
};

// The six mode strings and their spellings with 'b' and '+' in any order
// after the first letter; false for any other.
bool ParseMode(const char *mode, OpenMode &out) {
    if (mode == nullptr) return false;
    bool plus = false;
    for (const char *p = mode + 1; *p != '\0'; ++p) {
        if (*p == '+')
            plus = true;
        else if (*p != 'b')
            return false;
    }
    switch (mode[0]) {
        case 'r':
            out = {true, plus, false, false, OPEN_EXISTING};
            return true;
        case 'w':
            out = {plus, true, false, true, OPEN_ALWAYS};
            return true;
        case 'a':
            out = {plus, true, true, false, OPEN_ALWAYS};
            return true;
        default:
            return false;
    }
}

}  // namespace

Stream *OpenStream(const char *name, const char *mode) {
    OpenMode how;
    if (name == nullptr || !ParseMode(mode, how)) return nullptr;
    DWORD access = (how.read ? GENERIC_READ : 0) | (how.write ? GENERIC_WRITE : 0);
    // OPEN_ALWAYS and an explicit cut, rather than CREATE_ALWAYS, so that an
    // existing hidden or system file is emptied as any other.  A directory
    // cannot be opened without FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE file =
        win32::OpenByName(name, access, kShareAll, how.disposition, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (::GetFileType(file) != FILE_TYPE_DISK || (how.truncate && ::SetEndOfFile(file) == 0)) {
        ::CloseHandle(file);
        return nullptr;
    }
    Stream *stream = NewStream(file, how.read, how.write, how.append);
    if (stream == nullptr) {
        ::CloseHandle(file);
        return nullptr;
    }
    // Write-only append starts at the end, as the C library's "a" does;
    // "a+" starts at the beginning for its reads.
    if (how.append && !how.read) stream->base = std::max<std::int64_t>(FileLength(file), 0);
    return stream;
}

namespace win32 {

HANDLE StreamFile(const Stream *stream) {
    return stream->file;
}

Stream *CreateExclusive(const char *name, DWORD flags) {
    if (name == nullptr) return nullptr;
    HANDLE file =
        OpenByName(name, GENERIC_WRITE, kShareAll, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | flags);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    Stream *stream = NewStream(file, false, true, false);
    if (stream == nullptr) {
        // The file is ours and empty: leave nothing behind.
        ::CloseHandle(file);
        DeleteByName(name);
    }
    return stream;
}

}  // namespace win32

// Permissions on Windows live in the directory's inherited ACLs, which the
// new file takes from its directory as the replaced one did.
Stream *CreateStreamExclusive(const char *name, const FileKeep *) {
    return win32::CreateExclusive(name, 0);
}

Stream *OpenStreamForUpdate(const char *name, bool *created) {
    if (created != nullptr) *created = false;
    if (name == nullptr) return nullptr;
    HANDLE file = win32::OpenByName(name, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    // OPEN_ALWAYS tells an existing file by this code.
    bool made = ::GetLastError() != ERROR_ALREADY_EXISTS;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return nullptr;
    }
    Stream *stream = NewStream(file, true, true, true);
    if (stream == nullptr) {
        ::CloseHandle(file);
        if (made) win32::DeleteByName(name);
        return nullptr;
    }
    if (created != nullptr) *created = made;
    return stream;
}

bool CloseStream(Stream *stream) {
    bool flushed = FlushWrites(stream);
    bool closed = ::CloseHandle(stream->file) != 0;
    FreeStream(stream);
    return flushed && closed;
}

std::size_t ReadBlock(Stream *stream, void *buffer, std::size_t count) {
    if (count == 0) return 0;
    if (!stream->canRead) {
        stream->failed = true;
        return 0;
    }
    if (stream->atEof) return 0;
    if (stream->state == Stream::State::kWriting && !FlushWrites(stream)) return 0;
    auto *out = static_cast<std::uint8_t *>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (stream->state == Stream::State::kReading && stream->index < stream->used) {
            std::size_t take = std::min(count - done, stream->used - stream->index);
            std::memcpy(out + done, stream->buffer + stream->index, take);
            stream->index += take;
            done += take;
            continue;
        }
        if (count - done >= kStreamBuffer) {
            // A large read goes straight into the caller's buffer.
            Settle(stream);
            long long got = ReadAt(stream->file, stream->base, out + done, count - done);
            if (got <= 0) {
                if (got == 0) stream->atEof = true;
                if (got < 0) stream->failed = true;
                break;
            }
            stream->base += got;
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (!Refill(stream)) break;
    }
    return done;
}

std::size_t WriteBlock(Stream *stream, const void *buffer, std::size_t count) {
    if (count == 0) return 0;
    if (!stream->canWrite) {
        stream->failed = true;
        return 0;
    }
    if (stream->state == Stream::State::kReading) Settle(stream);
    if (stream->state == Stream::State::kIdle) {
        stream->state = Stream::State::kWriting;
        stream->used = 0;
        if (stream->append) {
            std::int64_t end = FileLength(stream->file);
            if (end < 0) {
                stream->state = Stream::State::kIdle;
                return 0;
            }
            stream->base = end;
        }
    }
    const auto *in = static_cast<const std::uint8_t *>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (stream->used == kStreamBuffer && !FlushWrites(stream)) return done;
        if (stream->state == Stream::State::kIdle) {
            stream->state = Stream::State::kWriting;  // after a flush, at the new base
        }
        std::size_t take = std::min(count - done, kStreamBuffer - stream->used);
        std::memcpy(stream->buffer + stream->used, in + done, take);
        stream->used += take;
        done += take;
    }
    return done;
}

int GetByte(Stream *stream) {
    if (stream->state == Stream::State::kReading && stream->index < stream->used)
        return stream->buffer[stream->index++];
    std::uint8_t byte;
    return ReadBlock(stream, &byte, 1) == 1 ? byte : -1;
}

int PutByte(Stream *stream, int byte) {
    if (stream->state == Stream::State::kWriting && stream->used < kStreamBuffer) {
        stream->buffer[stream->used++] = static_cast<std::uint8_t>(byte);
        return byte & 0xFF;
    }
    std::uint8_t value = static_cast<std::uint8_t>(byte);
    return WriteBlock(stream, &value, 1) == 1 ? value : -1;
}

std::int64_t TellStream(Stream *stream) {
    return Position(stream);
}

bool SeekStream(Stream *stream, std::int64_t offset, int origin) {
    if (origin < 0 || origin > 2) return false;
    // Bytes waiting to be written go out first, as the C library's seek
    // does; a refusal fails the seek.
    if (!FlushWrites(stream)) return false;
    std::int64_t from = 0;
    if (origin == 1) from = Position(stream);
    if (origin == 2) from = FileLength(stream->file);
    if (from < 0) return false;
    if ((offset > 0 && from > std::numeric_limits<std::int64_t>::max() - offset) ||
        from + offset < 0)
        return false;
    std::int64_t target = from + offset;
    stream->atEof = false;
    if (stream->state == Stream::State::kReading && target >= stream->base &&
        target <= stream->base + static_cast<std::int64_t>(stream->used)) {
        stream->index = static_cast<std::size_t>(target - stream->base);
        return true;
    }
    stream->state = Stream::State::kIdle;
    stream->used = 0;
    stream->index = 0;
    stream->base = target;
    return true;
}

std::int64_t StreamLength(Stream *stream) {
    std::int64_t length = FileLength(stream->file);
    if (length < 0) return -1;
    // Bytes waiting to be written lie at the end in append mode, from the
    // stream's base on otherwise.
    if (stream->state == Stream::State::kWriting)
        length = stream->append ? length + static_cast<std::int64_t>(stream->used)
                                : std::max(length, Position(stream));
    return length;
}

bool StreamAtEof(Stream *stream) {
    return stream->atEof;
}

bool TakeStreamError(Stream *stream) {
    if (!stream->failed) return false;
    // Taken with the end-of-file mark, as the C library's clearerr does.
    stream->failed = false;
    stream->atEof = false;
    return true;
}

bool FlushStream(Stream *stream) {
    return FlushWrites(stream);
}

bool SyncStream(Stream *stream) {
    if (!FlushWrites(stream)) return false;
    // Windows refuses to flush a handle that cannot write; there is nothing
    // of it to force out.
    if (!stream->canWrite) return true;
    return ::FlushFileBuffers(stream->file) != 0;
}

bool TruncateStream(Stream *stream, std::int64_t length) {
    if (length < 0 || !Settle(stream)) return false;
    if (!MoveTo(stream->file, length) || ::SetEndOfFile(stream->file) == 0) return false;
    stream->base = length;
    stream->atEof = false;
    return true;
}

}  // namespace kq::host
