// host_posix.cpp -- the host layer on POSIX systems: stdio streams, stat, dirent, statvfs
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#if __has_include(<stdio_ext.h>)
#include <stdio_ext.h>
#define KQ_HAVE_STDIO_EXT 1
#else
#define KQ_HAVE_STDIO_EXT 0
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

#include "core/heap.h"
#include "core/host.h"

namespace kq::host {

namespace {

// Longest name, in bytes with its NUL, handed to the operating system.  A
// longer one is refused outright rather than cut into another file's name.
constexpr std::size_t kNameLimit = 4096;

// Stream buffer: the engine's one-byte calls reach the operating system once
// per 32 KiB.  Reads of 32 KiB already cost as little per byte as larger
// ones, and two open streams stay well inside the library's heap budget.
constexpr std::size_t kStreamBuffer = 32 * 1024;

// The buffers handed to setvbuf, by stream, so that close can release them.
// glibc ignores setvbuf's size without a buffer of the caller's (it reads
// 4 KiB at a time), so each stream gets one from the heap.  Should the heap
// refuse or every slot be taken, a stream keeps stdio's own buffer: slower,
// never wrong.
struct StreamBuffer {
    FILE *file = nullptr;
    void *buffer = nullptr;
};
constexpr std::size_t kBufferSlots = 32;
StreamBuffer streamBuffers[kBufferSlots];

// A name in the host's syntax: '\' becomes '/'.
struct HostName {
    char text[kNameLimit];
};

// Converts name into out; false for a null or too long name.
bool ToHostName(const char *name, HostName &out) {
    if (name == nullptr) return false;
    std::size_t length = std::strlen(name);
    if (length >= kNameLimit) return false;
    for (std::size_t i = 0; i <= length; ++i)
        out.text[i] = name[i] == '\\' ? '/' : name[i];
    return true;
}

FILE *File(Stream *stream) {
    return reinterpret_cast<FILE *>(stream);
}
Stream *AsStream(FILE *file) {
    return reinterpret_cast<Stream *>(file);
}

void Buffer(FILE *file) {
    for (StreamBuffer &slot : streamBuffers) {
        if (slot.file != nullptr) continue;
        void *buffer = HeapAllocate(kStreamBuffer);
        if (buffer == nullptr) break;
        if (std::setvbuf(file, static_cast<char *>(buffer), _IOFBF, kStreamBuffer) != 0) {
            HeapRelease(buffer);
            break;
        }
        slot = {file, buffer};
        return;
    }
    std::setvbuf(file, nullptr, _IOFBF, kStreamBuffer);
}

// The slot holding file's buffer, or null when stdio buffers it.
StreamBuffer *BufferSlot(FILE *file) {
    for (StreamBuffer &slot : streamBuffers)
        if (slot.file == file) return &slot;
    return nullptr;
}

// The permission bits sit where kModeRead, kModeWrite and kModeExecute
// and the member mode's group and other bits expect them.
static_assert(S_IRUSR == kModeRead && S_IWUSR == kModeWrite && S_IXUSR == kModeExecute);
constexpr mode_t kPermissionBits = 07777;

std::uint16_t ModeBits(mode_t mode) {
    std::uint16_t bits = static_cast<std::uint16_t>(mode & kPermissionBits);
    if (S_ISDIR(mode)) bits |= kModeDirectory;
    if (S_ISREG(mode)) bits |= kModeRegular;
    return bits;
}

bool StatName(const char *name, struct stat *info) {
    HostName host;
    if (!ToHostName(name, host)) return false;
    return ::stat(host.text, info) == 0;
}

#if defined(KQ_HOST_READ_FAULTS)
// Injected read faults keep their own account of what each stream's buffer
// holds, so that they need no look into the C library's FILE: a read counts
// when it asks for more than the account holds, and every read that counts
// takes a whole buffer of kStreamBuffer bytes into the account.  A seek
// empties it.  The C library's own buffer may hold less (or more) than the
// account says; what counts as a read stays the same from run to run.
struct ReadAccount {
    FILE *file = nullptr;
    std::size_t held = 0;  // bytes the account says the buffer holds
    bool failed = false;   // the host's error mark, taken by TakeStreamError
};
constexpr std::size_t kAccountSlots = 64;
ReadAccount readAccounts[kAccountSlots];
std::mutex readAccountsLock;  // streams may be read on several threads
// Worker threads read files too: the counters are kept under a lock.
pthread_mutex_t readFaultLock = PTHREAD_MUTEX_INITIALIZER;
std::uint64_t readCountdown = 0;  // fail when it reaches 1
bool readFaultsStay = false;      // and stay at 1
std::uint64_t readCount = 0;

// Counts one read that reaches the operating system; true when it is the one
// to fail.
bool CountedReadFails() {
    pthread_mutex_lock(&readFaultLock);
    ++readCount;
    bool fails = false;
    if (readCountdown > 1) {
        --readCountdown;
    } else if (readCountdown == 1) {
        if (!readFaultsStay) readCountdown = 0;
        fails = true;
    }
    pthread_mutex_unlock(&readFaultLock);
    return fails;
}

// file's account, made at its first read; null (reads then never count)
// only when every slot is taken.
ReadAccount *AccountOf(FILE *file, bool make) {
    ReadAccount *freeSlot = nullptr;
    for (ReadAccount &account : readAccounts) {
        if (account.file == file) return &account;
        if (account.file == nullptr && freeSlot == nullptr) freeSlot = &account;
    }
    if (!make || freeSlot == nullptr) return nullptr;
    *freeSlot = {file, 0, false};
    return freeSlot;
}

// The account of a stream being read.  The lock guards the table only: a
// stream is read by one thread at a time, so its account is its own.
ReadAccount *AccountFor(FILE *file) {
    std::lock_guard<std::mutex> hold(readAccountsLock);
    return AccountOf(file, true);
}

void ForgetAccount(FILE *file) {
    std::lock_guard<std::mutex> hold(readAccountsLock);
    if (ReadAccount *account = AccountOf(file, false)) *account = {};
}

void EmptyAccount(FILE *file) {
    std::lock_guard<std::mutex> hold(readAccountsLock);
    if (ReadAccount *account = AccountOf(file, false)) account->held = 0;
}

// True when the account marks an error, which it then forgets.
bool TakeAccountError(FILE *file) {
    std::lock_guard<std::mutex> hold(readAccountsLock);
    ReadAccount *account = AccountOf(file, false);
    if (account == nullptr || !account->failed) return false;
    account->failed = false;
    return true;
}

// True when a read of count bytes counts and is the one to fail; the
// account then carries the mark a failed read leaves and holds nothing.
bool ReadFails(ReadAccount *account, std::size_t count) {
    if (count <= account->held) return false;
    if (!CountedReadFails()) return false;
    account->held = 0;
    account->failed = true;
    errno = EIO;
    return true;
}

// Takes a read of count bytes that delivered got into the account.
void Consume(ReadAccount *account, std::size_t count, std::size_t got) {
    if (got < count) {
        account->held = 0;  // the end, or the C library's own error
    } else if (count <= account->held) {
        account->held -= count;
    } else {
        std::size_t beyond = (count - account->held) % kStreamBuffer;
        account->held = beyond == 0 ? 0 : kStreamBuffer - beyond;
    }
}
#endif

}  // namespace

bool HasDriveLetters() {
    return false;
}

// ---- buffered streams -----------------------------------------------------

Stream *OpenStream(const char *name, const char *mode) {
    HostName host;
    if (mode == nullptr || !ToHostName(name, host)) return nullptr;
    FILE *file = nullptr;
    if (std::strcmp(mode, "rb") == 0) {
        // Opened without waiting, so that a FIFO put where a file was found
        // cannot hold the caller in open() until some writer comes.
        int fd = ::open(host.text, O_RDONLY | O_NONBLOCK);
        if (fd < 0) return nullptr;
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            (file = ::fdopen(fd, "rb")) == nullptr) {
            ::close(fd);
            return nullptr;
        }
    } else {
        file = std::fopen(host.text, mode);
    }
    if (file == nullptr) return nullptr;
    // Linux lets "r" open a directory; a directory is never a stream here.
    struct stat info;
    if (::fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    Buffer(file);
    return AsStream(file);
}

namespace {

// A file that replaces another takes its group and owner first (a change
// of owner may clear set-ID bits), then exactly its permission bits: the
// umask narrowed them at creation.  Refusals are left as they are, since
// a process may set only what it owns.
void TakeKeep(int fd, const FileKeep &like) {
    if (::fchown(fd, static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group)) != 0) {
        int ignored = ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(like.group));
        (void)ignored;
    }
    ::fchmod(fd, static_cast<mode_t>(like.permissions & 0777));
}

}  // namespace

Stream *CreateStreamExclusive(const char *name, const FileKeep *like) {
    HostName host;
    if (!ToHostName(name, host)) return nullptr;
    // Created no wider than the file it is to replace, so that a private
    // archive is never readable by others, not even for a moment.
    mode_t mode =
        like != nullptr && like->known ? static_cast<mode_t>(like->permissions & 0777) : 0666;
    int fd = ::open(host.text, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    if (like != nullptr && like->known) TakeKeep(fd, *like);
    FILE *file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        // The file is ours and empty: leave nothing behind.
        ::close(fd);
        ::unlink(host.text);
        return nullptr;
    }
    Buffer(file);
    return AsStream(file);
}

Stream *OpenStreamForUpdate(const char *name, bool *created) {
    HostName host;
    if (created != nullptr) *created = false;
    if (!ToHostName(name, host)) return nullptr;
    // Exclusive first, so that the run knows whether the file is its own;
    // a file that another process removes in between is made again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(host.text, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        bool made = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = ::open(host.text, O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            return nullptr;
        }
        struct stat info;
        FILE *file = nullptr;
        if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) file = ::fdopen(fd, "a+b");
        if (file == nullptr) {
            ::close(fd);
            if (made) ::unlink(host.text);
            return nullptr;
        }
        if (created != nullptr) *created = made;
        Buffer(file);
        return AsStream(file);
    }
    return nullptr;
}

bool CloseStream(Stream *stream) {
    // The slot is found first: fclose still flushes from the buffer, and
    // afterwards the pointer names nothing.
    StreamBuffer *slot = BufferSlot(File(stream));
#if defined(KQ_HOST_READ_FAULTS)
    ForgetAccount(File(stream));
#endif
    bool closed = std::fclose(File(stream)) == 0;
    if (slot != nullptr) {
        HeapRelease(slot->buffer);
        *slot = {};
    }
    return closed;
}

std::size_t ReadBlock(Stream *stream, void *buffer, std::size_t count) {
#if defined(KQ_HOST_READ_FAULTS)
    if (ReadAccount *account = AccountFor(File(stream))) {
        // The failing read hands out what the account held, then stops.
        if (std::size_t held = account->held; ReadFails(account, count))
            return std::fread(buffer, 1, std::min(held, count), File(stream));
        std::size_t got = std::fread(buffer, 1, count, File(stream));
        Consume(account, count, got);
        return got;
    }
#endif
    return std::fread(buffer, 1, count, File(stream));
}

std::size_t WriteBlock(Stream *stream, const void *buffer, std::size_t count) {
    return std::fwrite(buffer, 1, count, File(stream));
}

int GetByte(Stream *stream) {
#if defined(KQ_HOST_READ_FAULTS)
    if (ReadAccount *account = AccountFor(File(stream))) {
        if (ReadFails(account, 1)) return -1;
        int byte = getc_unlocked(File(stream));
        Consume(account, 1, byte >= 0 ? 1 : 0);
        return byte;
    }
#endif
    return getc_unlocked(File(stream));
}

int PutByte(Stream *stream, int byte) {
    return putc_unlocked(byte & 0xFF, File(stream));
}

std::int64_t TellStream(Stream *stream) {
    off_t offset = ::ftello(File(stream));
    return offset < 0 ? -1 : static_cast<std::int64_t>(offset);
}

namespace {

// A seek of the C library always asks the kernel where the file stands,
// even within its buffer; a short way forward, as from one small member to
// the next, is read through instead, mostly out of the buffer.
constexpr std::int64_t kSkipByReading = 16 * 1024;

bool SkipsByReading(Stream *stream, std::int64_t target) {
    FILE *file = File(stream);
    // A stream that may be written could hold bytes not yet written, or
    // have been written last, and is not read through; the seek would clear
    // the end-of-file mark, which a read cannot.
#if KQ_HAVE_STDIO_EXT
    if (__fwritable(file) != 0 || std::feof(file) != 0) return false;
#else
    (void)file;
    return false;
#endif
    std::int64_t here = TellStream(stream);
    if (here < 0 || target < here || target - here > kSkipByReading) return false;
    std::uint8_t scratch[4096];
    while (here < target) {
        auto step = static_cast<std::size_t>(
            std::min<std::int64_t>(target - here, static_cast<std::int64_t>(sizeof scratch)));
        std::size_t got = ReadBlock(stream, scratch, step);
        here += static_cast<std::int64_t>(got);
        // At the end (or a refused read, whose mark stays for the caller),
        // the real seek takes it from here.
        if (got < step) return false;
    }
    return true;
}

}  // namespace

bool SeekStream(Stream *stream, std::int64_t offset, int origin) {
    int whence;
    switch (origin) {
        case 0:
            whence = SEEK_SET;
            break;
        case 1:
            whence = SEEK_CUR;
            break;
        case 2:
            whence = SEEK_END;
            break;
        default:
            return false;
    }
    if (offset > std::numeric_limits<off_t>::max() || offset < std::numeric_limits<off_t>::min())
        return false;
    if (whence == SEEK_SET && SkipsByReading(stream, offset)) return true;
#if defined(KQ_HOST_READ_FAULTS)
    EmptyAccount(File(stream));
#endif
    return ::fseeko(File(stream), static_cast<off_t>(offset), whence) == 0;
}

std::int64_t StreamLength(Stream *stream) {
    FILE *file = File(stream);
#if KQ_HAVE_STDIO_EXT
    // No seek, which would drop the buffer and read it again: the file holds
    // all but the bytes not yet written, and those run from where the
    // buffer was last handed over up to the position.
    struct stat info;
    if (::fstat(fileno(file), &info) != 0) return -1;
    if (__fpending(file) == 0) return info.st_size;
    return std::max<std::int64_t>(info.st_size, TellStream(stream));
#else
    std::int64_t here = TellStream(stream);
    if (here < 0 || !SeekStream(stream, 0, 2)) return -1;
    std::int64_t end = TellStream(stream);
    SeekStream(stream, here, 0);
    return end;
#endif
}

bool StreamAtEof(Stream *stream) {
    return std::feof(File(stream)) != 0;
}

bool TakeStreamError(Stream *stream) {
    bool failed = std::ferror(File(stream)) != 0;
#if defined(KQ_HOST_READ_FAULTS)
    if (TakeAccountError(File(stream))) failed = true;
#endif
    if (!failed) return false;
    // clearerr also takes the end-of-file mark; the next read finds the end
    // again.
    std::clearerr(File(stream));
    return true;
}

bool FlushStream(Stream *stream) {
    return std::fflush(File(stream)) == 0;
}

bool SyncStream(Stream *stream) {
    FILE *file = File(stream);
    if (std::fflush(file) != 0) return false;
    return ::fsync(fileno(file)) == 0;
}

bool TruncateStream(Stream *stream, std::int64_t length) {
    FILE *file = File(stream);
    if (length < 0 || length > std::numeric_limits<off_t>::max()) return false;
    if (std::fflush(file) != 0) return false;
    if (::ftruncate(fileno(file), static_cast<off_t>(length)) != 0) return false;
    return ::fseeko(file, static_cast<off_t>(length), SEEK_SET) == 0;
}

// ---- the identity of a file, and advisory locks ----------------------------

namespace {

FileIdentity IdentityOf(const struct stat &info) {
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.file = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::int64_t>(info.st_size);
    identity.writeTime = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                         static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    return identity;
}

}  // namespace

bool StreamIdentity(Stream *stream, FileIdentity *identity) {
    struct stat info;
    if (stream == nullptr || identity == nullptr || ::fstat(fileno(File(stream)), &info) != 0)
        return false;
    *identity = IdentityOf(info);
    return true;
}

bool NameIdentity(const char *name, FileIdentity *identity) {
    struct stat info;
    if (identity == nullptr || !StatName(name, &info)) return false;
    *identity = IdentityOf(info);
    return true;
}

bool StreamKeep(Stream *stream, FileKeep *keep) {
    struct stat info;
    if (stream == nullptr || keep == nullptr || ::fstat(fileno(File(stream)), &info) != 0)
        return false;
    keep->known = true;
    keep->permissions = static_cast<std::uint32_t>(info.st_mode & 0777);
    keep->owner = static_cast<std::int64_t>(info.st_uid);
    keep->group = static_cast<std::int64_t>(info.st_gid);
    return true;
}

// flock rather than fcntl: its lock belongs to the open file, so closing
// some other descriptor of the same file (a second open of the archive
// by name) does not drop it.
LockResult TryLockStream(Stream *stream) {
    if (stream == nullptr) return LockResult::kUnsupported;
    int fd = fileno(File(stream));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::kLocked;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? LockResult::kHeld : LockResult::kUnsupported;
    }
}

bool ReplacesHeldFiles() {
    return true;
}

void Pause(std::uint32_t milliseconds) {
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

std::uint32_t ProcessSeed() {
    std::uint32_t seed = 0;
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::read(fd, &seed, sizeof seed) != static_cast<ssize_t>(sizeof seed)) seed = 0;
        ::close(fd);
    }
    // Without the device, the process and the moment still differ.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mixed = seed ^ (static_cast<std::uint64_t>(::getpid()) << 20) ^
                          static_cast<std::uint64_t>(now.tv_nsec) ^
                          (static_cast<std::uint64_t>(now.tv_sec) << 32);
    mixed *= 0x9E3779B97F4A7C15ULL;
    return static_cast<std::uint32_t>(mixed >> 32);
}

bool ResolveLinks(const char *name, char *buffer, std::size_t size) {
    HostName host;
    if (buffer == nullptr || size == 0 || !ToHostName(name, host)) return false;
    char *resolved = ::realpath(host.text, nullptr);
    if (resolved == nullptr) return false;
    std::size_t length = std::strlen(resolved);
    bool fits = length < size;
    if (fits) std::memcpy(buffer, resolved, length + 1);
    std::free(resolved);  // realpath's own allocation, not the library's heap
    return fits;
}

// Linux tells the mask without changing it; elsewhere it is read by
// setting it and putting it back at once.
std::uint32_t CreationMask() {
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[4096];
        ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got > 0) {
            text[got] = '\0';
            if (const char *line = std::strstr(text, "\nUmask:\t"); line != nullptr)
                return static_cast<std::uint32_t>(std::strtoul(line + 8, nullptr, 8)) & 0777;
        }
    }
    mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<std::uint32_t>(mask);
}

// ---- file status ----------------------------------------------------------

bool GetFileStatus(const char *name, FileStatus *status) {
    struct stat info;
    if (status == nullptr || !StatName(name, &info)) return false;
    status->mode = ModeBits(info.st_mode);
    status->size = static_cast<std::int64_t>(info.st_size);
    status->accessTime = static_cast<std::int64_t>(info.st_atime);
    status->writeTime = static_cast<std::int64_t>(info.st_mtime);
    // POSIX keeps no creation time; the status-change time is the nearest.
    status->creationTime = static_cast<std::int64_t>(info.st_ctime);
    status->ownerId = static_cast<std::int32_t>(info.st_uid);
    status->groupId = static_cast<std::int32_t>(info.st_gid);
    return true;
}

bool Exists(const char *name) {
    struct stat info;
    return StatName(name, &info);
}

bool CanReadAndWrite(const char *name) {
    HostName host;
    if (!ToHostName(name, host)) return false;
    struct stat info;
    if (::stat(host.text, &info) != 0) return false;
    // The owner's write bit is the read-only attribute: it decides even for
    // root, whom access() would let write anything.  access() still refuses
    // what an ordinary user may not touch.
    if ((info.st_mode & S_IWUSR) == 0) return false;
    return ::access(host.text, R_OK | W_OK) == 0;
}

namespace {

// Access and modification time both set to time, for name relative to at.
bool SetTimesAt(int at, const char *name, std::int64_t time, int flags) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(at, name, times, flags) == 0;
}

// Read-only takes every write bit away; writable gives back the owner's.
mode_t ReadOnlyMode(mode_t mode, bool readOnly) {
    mode &= 07777;
    return readOnly ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
}

}  // namespace

bool SetFileTimes(const char *name, std::int64_t time) {
    HostName host;
    return ToHostName(name, host) && SetTimesAt(AT_FDCWD, host.text, time, 0);
}

bool SetReadOnly(const char *name, bool readOnly) {
    HostName host;
    if (!ToHostName(name, host)) return false;
    struct stat info;
    if (::stat(host.text, &info) != 0) return false;
    return ::chmod(host.text, ReadOnlyMode(info.st_mode, readOnly)) == 0;
}

bool IsSymbolicLink(const char *name, bool *missing) {
    HostName host;
    if (missing != nullptr) *missing = false;
    if (!ToHostName(name, host)) return false;
    struct stat info;
    if (::lstat(host.text, &info) == 0) return S_ISLNK(info.st_mode);
    if (missing != nullptr) *missing = errno == ENOENT || errno == ENOTDIR;
    return false;
}

// ---- names ----------------------------------------------------------------

bool Rename(const char *oldName, const char *newName) {
    HostName from;
    HostName to;
    if (!ToHostName(oldName, from) || !ToHostName(newName, to)) return false;
    return std::rename(from.text, to.text) == 0;
}

bool Remove(const char *name) {
    HostName host;
    if (!ToHostName(name, host)) return false;
    // Files only, as on hosts with drives: an empty directory that happens to
    // carry the name of a file to delete stays.
    return ::unlink(host.text) == 0;
}

bool MakeDirectory(const char *name) {
    HostName host;
    if (!ToHostName(name, host)) return false;
    return ::mkdir(host.text, 0777) == 0;
}

bool SyncDirectory(const char *name) {
    HostName host;
    if (!ToHostName(name, host)) return false;
    const char *path = host.text[0] != '\0' ? host.text : ".";
    int fd = ::open(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    bool result = ::fsync(fd) == 0;
    ::close(fd);
    return result;
}

bool CurrentDirectory(char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) return false;
    return ::getcwd(buffer, size) != nullptr;
}

int CurrentDrive() {
    return 0;
}

std::uint32_t DriveOf(const char *) {
    return 0;
}

// Lexical: the name need not exist.  "." and ".." are resolved without
// following symbolic links, and a final separator is dropped ("/a/b/" is
// "/a/b"), so that two spellings of one path compare equal.
bool FullPath(const char *name, char *buffer, std::size_t size) {
    HostName host;
    if (buffer == nullptr || size == 0 || !ToHostName(name, host)) return false;
    char joined[2 * kNameLimit];
    std::size_t length = 0;
    if (host.text[0] != '/') {
        if (::getcwd(joined, kNameLimit) == nullptr) return false;
        length = std::strlen(joined);
        joined[length++] = '/';
    }
    std::size_t nameLength = std::strlen(host.text);
    std::memcpy(joined + length, host.text, nameLength + 1);
    length += nameLength;

    // Resolve in place: out never overtakes the component being read.
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < length) {
        while (i < length && joined[i] == '/')
            ++i;
        std::size_t start = i;
        while (i < length && joined[i] != '/')
            ++i;
        std::size_t part = i - start;
        if (part == 0 || (part == 1 && joined[start] == '.')) continue;
        if (part == 2 && joined[start] == '.' && joined[start + 1] == '.') {
            while (out > 0 && joined[out - 1] != '/')
                --out;
            if (out > 0) --out;  // the separator before the dropped component
            continue;
        }
        joined[out++] = '/';
        std::memmove(joined + out, joined + start, part);
        out += part;
    }
    if (out == 0) joined[out++] = '/';
    if (out > size - 1) return false;
    std::memcpy(buffer, joined, out);
    buffer[out] = '\0';
    return true;
}

// ---- directories held open ------------------------------------------------

// The descriptor of the directory reached last: the components on the way
// were opened one at a time, so it names the directory they led to when they
// were opened, whatever stands at their names now.
struct Directory {
    int fd;
    bool identified;  // device and inode hold the directory's, asked once
    dev_t device;
    ino_t inode;
};

namespace {

// One component: not empty, no separator (the host's or the library's).
bool IsComponent(const char *name) {
    return name != nullptr && name[0] != '\0' && std::strpbrk(name, "/\\") == nullptr &&
           std::strlen(name) < kNameLimit;
}

}  // namespace

Directory *OpenDirectoryBeneath(const char *base, const char *below, bool make, bool *refused) {
    if (refused != nullptr) *refused = false;
    HostName from;
    HostName path;
    if (!ToHostName(base, from) || !ToHostName(below, path)) return nullptr;
    // The handle comes first, so that a refused one makes no directory.
    auto *directory = static_cast<Directory *>(HeapAllocate(sizeof(Directory)));
    if (directory == nullptr) {
        if (refused != nullptr) *refused = true;
        return nullptr;
    }
    int fd = ::open(from.text[0] != '\0' ? from.text : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char *rest = path.text;
    while (fd >= 0 && *rest != '\0') {
        char *component = rest;
        char *end = std::strchr(component, '/');
        rest = end != nullptr ? end + 1 : component + std::strlen(component);
        if (end != nullptr) *end = '\0';
        if (component[0] == '\0') continue;
        if (make) ::mkdirat(fd, component, 0777);  // one that exists is refused, and that is fine
        // O_NOFOLLOW on the last component of each open: a link here is
        // refused (ELOOP) rather than followed.
        int next = ::openat(fd, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) {
        HeapRelease(directory);
        return nullptr;
    }
    *directory = {.fd = fd, .identified = false, .device = 0, .inode = 0};
    return directory;
}

bool HoldsDirectoryAt(Directory *directory, const char *name) {
    HostName host;
    if (directory == nullptr || !ToHostName(name, host)) return false;
    if (!directory->identified) {
        struct stat held;
        if (::fstat(directory->fd, &held) != 0) return false;
        directory->identified = true;
        directory->device = held.st_dev;
        directory->inode = held.st_ino;
    }
    struct stat info;
    return ::stat(host.text[0] != '\0' ? host.text : ".", &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_dev == directory->device && info.st_ino == directory->inode;
}

void CloseDirectory(Directory *directory) {
    if (directory == nullptr) return;
    ::close(directory->fd);
    HeapRelease(directory);
}

Stream *CreateStreamIn(Directory *directory, const char *name) {
    if (directory == nullptr || !IsComponent(name)) return nullptr;
    // Readable by the owner alone while it is written: the file gets its
    // own permission bits once it is whole (SetModeIn).
    int fd =
        ::openat(directory->fd, name, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE *file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        ::unlinkat(directory->fd, name, 0);
        return nullptr;
    }
    Buffer(file);
    return AsStream(file);
}

bool RenameIn(Directory *directory, const char *oldName, const char *newName) {
    if (directory == nullptr || !IsComponent(oldName) || !IsComponent(newName)) return false;
    return ::renameat(directory->fd, oldName, directory->fd, newName) == 0;
}

bool RemoveIn(Directory *directory, const char *name) {
    if (directory == nullptr || !IsComponent(name)) return false;
    return ::unlinkat(directory->fd, name, 0) == 0;
}

// Through a descriptor of the file itself, opened without following a link:
// chmod by name would follow one that took the file's place.
bool SetReadOnlyIn(Directory *directory, const char *name, bool readOnly) {
    if (directory == nullptr || !IsComponent(name)) return false;
    int fd = ::openat(directory->fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              ::fchmod(fd, ReadOnlyMode(info.st_mode, readOnly)) == 0;
    ::close(fd);
    return ok;
}

namespace {

// The permission bits a member's mode gives a file, limited by mask.
mode_t MemberPermissions(std::uint32_t mode, std::uint32_t mask) {
    // Only the nine permission bits: set-ID bits from an archive would hand
    // the archive's author the rights of whoever extracts it.
    mode_t bits = static_cast<mode_t>(mode & 0777);
    // A mode that names no permission at all carries none (a caller's
    // zeroed block): the file gets what a new file gets.
    if (bits == 0) bits = 0666;
    if ((mode & S_IWUSR) == 0) bits &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    return bits & ~static_cast<mode_t>(mask);
}

}  // namespace

bool SetModeIn(Directory *directory, const char *name, std::uint32_t mode, std::uint32_t mask) {
    if (directory == nullptr || !IsComponent(name)) return false;
    int fd = ::openat(directory->fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              ::fchmod(fd, MemberPermissions(mode, mask)) == 0;
    ::close(fd);
    return ok;
}

// The stream is the caller's own new file (CreateStreamIn made it, so it is
// a regular file): its descriptor needs neither a name nor a check.  The
// times go last, after the buffered bytes: a later write would move them.
namespace {

// Writes size bytes to fd, whatever a signal interrupts; false when fewer
// went out.
bool WriteAll(int fd, const void *bytes, std::size_t size) {
    const auto *from = static_cast<const unsigned char *>(bytes);
    std::size_t done = 0;
    while (done < size) {
        ssize_t put = ::write(fd, from + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// A member's permission bits and time, given to the open file fd: both
// are tried; true when both were set.
bool GiveModeAndTimes(int fd, std::uint32_t mode, std::uint32_t mask, std::int64_t time) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    bool moded = ::fchmod(fd, MemberPermissions(mode, mask)) == 0;
    return ::futimens(fd, times) == 0 && moded;
}

}  // namespace

bool SetModeAndTimesOf(Stream *stream, std::uint32_t mode, std::uint32_t mask, std::int64_t time) {
    if (stream == nullptr || std::fflush(File(stream)) != 0) return false;
    return GiveModeAndTimes(fileno(File(stream)), mode, mask, time);
}

bool WriteNewFileIn(Directory *directory, const char *name, const void *bytes, std::size_t size,
                    std::uint32_t mode, std::uint32_t mask, std::int64_t time) {
    if (directory == nullptr || !IsComponent(name)) return false;
    int fd =
        ::openat(directory->fd, name, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool whole = WriteAll(fd, bytes, size) && GiveModeAndTimes(fd, mode, mask, time);
    if (::close(fd) != 0) whole = false;
    if (!whole) ::unlinkat(directory->fd, name, 0);
    return whole;
}

bool SetFileTimesIn(Directory *directory, const char *name, std::int64_t time) {
    return directory != nullptr && IsComponent(name) &&
           SetTimesAt(directory->fd, name, time, AT_SYMLINK_NOFOLLOW);
}

// ---- volumes --------------------------------------------------------------

bool IsRemovable(const char *) {
    return false;
}

// A path that does not exist yet (a file about to be written) is measured at
// its nearest existing parent directory.
std::int64_t FreeSpace(const char *path) {
    char full[kNameLimit];
    if (!FullPath(path != nullptr && path[0] != '\0' ? path : ".", full, sizeof full)) return -1;
    for (;;) {
        struct statvfs info;
        if (::statvfs(full, &info) == 0) {
            unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) *
                                       static_cast<unsigned long long>(info.f_frsize);
            constexpr auto kMax =
                static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
            return static_cast<std::int64_t>(std::min(bytes, kMax));
        }
        if (errno != ENOENT && errno != ENOTDIR) return -1;
        char *slash = std::strrchr(full, '/');
        if (slash == nullptr || slash == full) {
            if (std::strcmp(full, "/") == 0) return -1;
            full[1] = '\0';  // the root itself
        } else {
            *slash = '\0';
        }
    }
}

// ---- directory search -----------------------------------------------------

// All names of one directory, read at FindFirst and handed out sorted, so the
// same tree always gives the same archive.
struct DirectorySearch {
    char *directory;         // host syntax, ends with '/' unless empty
    char *names;             // the names, each NUL-terminated
    std::uint32_t *offsets;  // offset of each name in names, sorted
    std::uint32_t count;
    std::uint32_t next;
};

namespace {

void ReleaseSearch(DirectorySearch *search) {
    if (search == nullptr) return;
    HeapRelease(search->directory);
    HeapRelease(search->names);
    HeapRelease(search->offsets);
    HeapRelease(search);
}

// Grows a heap block to newSize bytes, keeping used bytes; false when the
// heap refuses (the old block stays).
bool Grow(void *&block, std::size_t used, std::size_t newSize) {
    void *grown = HeapAllocate(newSize);
    if (grown == nullptr) return false;
    if (used != 0) std::memcpy(grown, block, used);
    HeapRelease(block);
    block = grown;
    return true;
}

#if defined(KQ_HOST_READ_FAULTS)
std::uint64_t listingCountdown = 0;  // fail when it reaches 1
std::uint64_t listingCount = 0;
#endif

// The next entry of dir, or null with errno 0 at the end of the listing and
// errno set when the read failed.
struct dirent *ReadEntry(DIR *dir) {
    errno = 0;
#if defined(KQ_HOST_READ_FAULTS)
    ++listingCount;
    if (listingCountdown != 0 && --listingCountdown == 0) {
        errno = EIO;
        return nullptr;
    }
#endif
    return ::readdir(dir);
}

// Reads every name of dir into search; kRefused on a refused allocation,
// kReadFailed when a read failed: the names read until then are not all.
ListingFault CollectNames(DIR *dir, DirectorySearch *search) {
    std::size_t namesUsed = 0;
    std::size_t namesSize = 0;
    std::uint32_t offsetsSize = 0;
    for (;;) {
        struct dirent *item = ReadEntry(dir);
        if (item == nullptr) {
            if (errno != 0) return ListingFault::kReadFailed;
            break;
        }
        std::size_t length = std::strlen(item->d_name);
        if (length >= sizeof(DirectoryEntry::name)) continue;  // cannot be handed out whole
        // A '\\' is a separator in the library's names: an entry holding one
        // would be opened, and stored, as a path through another directory.
        if (std::strchr(item->d_name, '\\') != nullptr) continue;
        if (namesUsed + length + 1 > namesSize) {
            std::size_t newSize = std::max<std::size_t>(namesSize * 2, 4096);
            void *block = search->names;
            if (!Grow(block, namesUsed, newSize)) return ListingFault::kRefused;
            search->names = static_cast<char *>(block);
            namesSize = newSize;
        }
        if (search->count == offsetsSize) {
            std::uint32_t newCount = std::max<std::uint32_t>(offsetsSize * 2, 64);
            void *block = search->offsets;
            if (!Grow(block, offsetsSize * sizeof(std::uint32_t), newCount * sizeof(std::uint32_t)))
                return ListingFault::kRefused;
            search->offsets = static_cast<std::uint32_t *>(block);
            offsetsSize = newCount;
        }
        std::memcpy(search->names + namesUsed, item->d_name, length + 1);
        search->offsets[search->count++] = static_cast<std::uint32_t>(namesUsed);
        namesUsed += length + 1;
    }
    const char *names = search->names;
    std::sort(search->offsets, search->offsets + search->count,
              [names](std::uint32_t a, std::uint32_t b) {
                  return std::strcmp(names + a, names + b) < 0;
              });
    return ListingFault::kNone;
}

// Fills entry with the next name that has a status; false when none is left.
// A dangling symbolic link has none and is skipped: there is nothing behind
// it to archive.
bool NextEntry(DirectorySearch *search, DirectoryEntry *entry) {
    char path[kNameLimit];
    std::size_t directoryLength = std::strlen(search->directory);
    while (search->next < search->count) {
        const char *name = search->names + search->offsets[search->next++];
        std::size_t length = std::strlen(name);
        if (directoryLength + length >= sizeof path) continue;
        std::memcpy(path, search->directory, directoryLength);
        std::memcpy(path + directoryLength, name, length + 1);
        struct stat info;
        if (::stat(path, &info) != 0) continue;
        std::uint32_t attributes = 0;
        if (S_ISDIR(info.st_mode)) attributes |= kAttrDirectory;
        if ((info.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
        // A FIFO, socket or device is marked as a system entry, which the
        // finder passes over: opening a FIFO waits for a writer, and a
        // device such as /dev/zero never ends.
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) attributes = kAttrSystem;
        entry->attributes = attributes;
        entry->creationTime = static_cast<std::int64_t>(info.st_ctime);
        entry->accessTime = static_cast<std::int64_t>(info.st_atime);
        entry->writeTime = static_cast<std::int64_t>(info.st_mtime);
        entry->size = static_cast<std::int64_t>(info.st_size);
        std::memcpy(entry->name, name, length + 1);
        return true;
    }
    return false;
}

}  // namespace

DirectorySearch *FindFirst(const char *directory, DirectoryEntry *entry, ListingFault *fault) {
    if (fault != nullptr) *fault = ListingFault::kNone;
    HostName host;
    if (entry == nullptr || !ToHostName(directory != nullptr ? directory : "", host))
        return nullptr;
    std::size_t length = std::strlen(host.text);
    if (length + 2 > kNameLimit) return nullptr;
    if (length != 0 && host.text[length - 1] != '/') {
        host.text[length++] = '/';
        host.text[length] = '\0';
    }

    DIR *dir = ::opendir(length != 0 ? host.text : ".");
    if (dir == nullptr) return nullptr;
    auto *search = static_cast<DirectorySearch *>(HeapAllocateZeroed(sizeof(DirectorySearch)));
    ListingFault failed = ListingFault::kRefused;
    if (search != nullptr && (search->directory = HeapCopyString(host.text)) != nullptr)
        failed = CollectNames(dir, search);
    ::closedir(dir);
    if (fault != nullptr) *fault = failed;
    if (failed != ListingFault::kNone || !NextEntry(search, entry)) {
        ReleaseSearch(search);
        return nullptr;
    }
    return search;
}

bool FindNext(DirectorySearch *search, DirectoryEntry *entry) {
    if (search == nullptr || entry == nullptr) return false;
    return NextEntry(search, entry);
}

void FindClose(DirectorySearch *search) {
    ReleaseSearch(search);
}

#if defined(KQ_HOST_READ_FAULTS)
namespace host_testing {
void FailNthRead(std::uint64_t n, bool andAfter) {
    pthread_mutex_lock(&readFaultLock);
    readCountdown = n;
    readFaultsStay = andAfter;
    pthread_mutex_unlock(&readFaultLock);
}
std::uint64_t Reads() {
    pthread_mutex_lock(&readFaultLock);
    std::uint64_t count = readCount;
    pthread_mutex_unlock(&readFaultLock);
    return count;
}
void FailNthListingRead(std::uint64_t n) {
    listingCountdown = n;
}
std::uint64_t ListingReads() {
    return listingCount;
}
}  // namespace host_testing
#endif

// ---- whole files ----------------------------------------------------------

std::int64_t ReadWholeFile(const char *name, void *buffer, std::size_t capacity,
                           FileStatus *status) {
    HostName host;
    if (status == nullptr || !ToHostName(name, host)) return -1;
    // Without O_NONBLOCK the opening of a FIFO would wait for a writer.
    int fd = ::open(host.text, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    status->mode = ModeBits(info.st_mode);
    status->size = static_cast<std::int64_t>(info.st_size);
    status->accessTime = static_cast<std::int64_t>(info.st_atime);
    status->writeTime = static_cast<std::int64_t>(info.st_mtime);
    status->creationTime = static_cast<std::int64_t>(info.st_ctime);
    status->ownerId = static_cast<std::int32_t>(info.st_uid);
    status->groupId = static_cast<std::int32_t>(info.st_gid);
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < capacity) {
#if defined(KQ_HOST_READ_FAULTS)
        if (CountedReadFails()) {
            ::close(fd);
            return -1;
        }
#endif
        ssize_t got = ::read(fd, bytes + done, capacity - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return -1;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return static_cast<std::int64_t>(done);
}

bool WriteNewFile(const char *name, const void *bytes, std::size_t size, bool *taken) {
    *taken = false;
    HostName host;
    if (!ToHostName(name, host)) return false;
    int fd = ::open(host.text, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        *taken = errno == EEXIST;
        return false;
    }
    bool written = WriteAll(fd, bytes, size);
    bool whole = ::close(fd) == 0 && written;
    if (!whole) ::unlink(host.text);
    return whole;
}

// ---- threads --------------------------------------------------------------

struct Thread {
    pthread_t thread;
    void (*body)(void *);
    void *argument;
};

struct Monitor {
    pthread_mutex_t lock;
};

struct Condition {
    pthread_cond_t condition;
};

namespace {

void *RunThread(void *record) {
    auto *thread = static_cast<Thread *>(record);
    thread->body(thread->argument);
    return nullptr;
}

}  // namespace

std::uint32_t ProcessorCount() {
#if defined(__linux__)
    // The processors of the affinity mask: a run pinned to four of them
    // (taskset, a container's share) has four, whatever the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::uint32_t>(count);
    }
#endif
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}

Thread *StartThread(void (*body)(void *), void *argument) {
    auto *thread = static_cast<Thread *>(HeapAllocate(sizeof(Thread)));
    if (thread == nullptr) return nullptr;
    thread->body = body;
    thread->argument = argument;
    if (::pthread_create(&thread->thread, nullptr, RunThread, thread) != 0) {
        HeapRelease(thread);
        return nullptr;
    }
    return thread;
}

void JoinThread(Thread *thread) {
    if (thread == nullptr) return;
    ::pthread_join(thread->thread, nullptr);
    HeapRelease(thread);
}

Monitor *CreateMonitor() {
    auto *monitor = static_cast<Monitor *>(HeapAllocate(sizeof(Monitor)));
    if (monitor == nullptr) return nullptr;
    if (::pthread_mutex_init(&monitor->lock, nullptr) != 0) {
        HeapRelease(monitor);
        return nullptr;
    }
    return monitor;
}

void DestroyMonitor(Monitor *monitor) {
    if (monitor == nullptr) return;
    ::pthread_mutex_destroy(&monitor->lock);
    HeapRelease(monitor);
}

Condition *CreateCondition() {
    auto *condition = static_cast<Condition *>(HeapAllocate(sizeof(Condition)));
    if (condition == nullptr) return nullptr;
    if (::pthread_cond_init(&condition->condition, nullptr) != 0) {
        HeapRelease(condition);
        return nullptr;
    }
    return condition;
}

void DestroyCondition(Condition *condition) {
    if (condition == nullptr) return;
    ::pthread_cond_destroy(&condition->condition);
    HeapRelease(condition);
}

void Enter(Monitor *monitor) {
    ::pthread_mutex_lock(&monitor->lock);
}

void Leave(Monitor *monitor) {
    ::pthread_mutex_unlock(&monitor->lock);
}

void Wait(Condition *condition, Monitor *monitor) {
    ::pthread_cond_wait(&condition->condition, &monitor->lock);
}

void WakeAll(Condition *condition) {
    ::pthread_cond_broadcast(&condition->condition);
}

}  // namespace kq::host
