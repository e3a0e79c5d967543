// host.h -- the host layer: the only way the library reaches the operating system
//
// One interface, one implementation per platform (host_posix.cpp,
// host_win32.cpp).  Nothing else includes platform headers.  Names are given
// in the library's syntax: on hosts without drive letters both '\' and '/'
// separate directories and ':' is an ordinary character; the host layer turns
// '\' into '/' before it asks the operating system.  Names it returns
// (current directory, full paths) are in the host's own syntax.
#ifndef KQ_CORE_HOST_H
#define KQ_CORE_HOST_H

#include <cstddef>
#include <cstdint>

namespace kq::host {

// True on hosts whose names carry drive letters ("C:\dir").
bool HasDriveLetters();

// ---- buffered streams -----------------------------------------------------
struct Stream;  // opaque

// Opens name with a standard mode string ("rb", "r+b", "wb", "w+b", "ab",
// "a+b"); null when the host refuses.  A directory is never opened.
Stream *OpenStream(const char *name, const char *mode);
// What a file that replaces another keeps of it: its permission bits, its
// owner and its group.  Hosts without them leave known false.
struct FileKeep {
    bool known = false;
    std::uint32_t permissions = 0;  // the host's permission bits (0777 and the like)
    std::int64_t owner = -1;
    std::int64_t group = -1;
};

// Creates name for writing ("wb") only when it does not exist yet; null
// when it exists or cannot be created.  With like, the file is created with
// like's permission bits (never wider, not even for a moment) and given
// its owner and group where the process may set them.
Stream *CreateStreamExclusive(const char *name, const FileKeep *like = nullptr);
// Opens name for reading and appending ("a+b"), creating it when missing;
// created tells whether this call made it.  Null when the host refuses.
Stream *OpenStreamForUpdate(const char *name, bool *created);
// Closes (flushing); false when the final flush or the close failed.  The
// stream is gone either way.
bool CloseStream(Stream *stream);
std::size_t ReadBlock(Stream *stream, void *buffer, std::size_t count);
std::size_t WriteBlock(Stream *stream, const void *buffer, std::size_t count);
// Next byte 0..255, or -1 at end of file or on error; touches the operating
// system only when the stream's buffer is empty.
int GetByte(Stream *stream);
// Writes the low 8 bits; returns them, or -1 on error.
int PutByte(Stream *stream, int byte);
// Current offset, or -1.
std::int64_t TellStream(Stream *stream);
// origin 0 start, 1 current, 2 end; false for another origin or an offset
// the host refuses.  Clears the end-of-file mark.
bool SeekStream(Stream *stream, std::int64_t offset, int origin);
// The length of the stream's file, bytes still in its buffer included, or
// -1; the stream is left where it is, its buffer kept.
std::int64_t StreamLength(Stream *stream);
bool StreamAtEof(Stream *stream);
// True when a read or write of the stream failed (a device error, not the
// end of the file) since the last call; the mark is cleared.
bool TakeStreamError(Stream *stream);
// Hands the stream's buffer to the operating system; false when it refused
// bytes (a full disk).
bool FlushStream(Stream *stream);
// Flushes the stream's buffer and forces its data to the disk; false when
// either failed.
bool SyncStream(Stream *stream);
// Flushes and cuts the file to length bytes; the position is then length.
// False when any of it failed.
bool TruncateStream(Stream *stream, std::int64_t length);

// ---- the identity of a file, and advisory locks ----------------------------
// Which file a name or a stream leads to, and its state: two identities are
// the same file when device and file agree (inode, or volume and file
// index), and the same unchanged file when size and write time agree too.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    std::int64_t size = 0;
    std::int64_t writeTime = 0;  // in the host's finest unit
};
inline bool SameFile(const FileIdentity &a, const FileIdentity &b) {
    return a.device == b.device && a.file == b.file;
}
inline bool SameUnchangedFile(const FileIdentity &a, const FileIdentity &b) {
    return SameFile(a, b) && a.size == b.size && a.writeTime == b.writeTime;
}
// False when the host cannot tell.  By name, links are followed.
bool StreamIdentity(Stream *stream, FileIdentity *identity);
bool NameIdentity(const char *name, FileIdentity *identity);
// What a replacement of the stream's file keeps of it (see FileKeep).
bool StreamKeep(Stream *stream, FileKeep *keep);

enum class LockResult : std::uint8_t {
    kLocked,       // this stream now holds the file's update lock
    kHeld,         // another open file (of this or another process) holds it
    kUnsupported,  // the file system keeps no such locks
};
// Takes the file's update lock without waiting.  The lock is advisory: it
// keeps out only others who ask for it, never a reader, and it goes with
// the stream when it is closed (or the process ends).
LockResult TryLockStream(Stream *stream);
// Whether a file that this process holds open (and locked) can be renamed
// over or removed by name: POSIX yes; Windows refuses while a lock is held.
bool ReplacesHeldFiles();
// Waits about milliseconds.
void Pause(std::uint32_t milliseconds);
// A number that differs from process to process and from run to run.
std::uint32_t ProcessSeed();
// The name with every symbolic link on its way resolved, in buffer (at most
// size - 1 characters); false when it cannot be resolved or does not fit.
bool ResolveLinks(const char *name, char *buffer, std::size_t size);
// The calling process's file-creation mask (the umask); 0 on hosts without.
std::uint32_t CreationMask();

// ---- file status ----------------------------------------------------------
constexpr std::uint16_t kModeDirectory = 0x4000;
constexpr std::uint16_t kModeRegular = 0x8000;
constexpr std::uint16_t kModeRead = 0x0100;
constexpr std::uint16_t kModeWrite = 0x0080;
constexpr std::uint16_t kModeExecute = 0x0040;

struct FileStatus {
    // kMode* bits (the owner's permissions), and the group's and others'
    // (0070, 0007) at the places a POSIX mode has them (on Windows the same
    // as the owner's); on POSIX also the set-ID and sticky bits (07000).
    std::uint16_t mode = 0;
    std::int64_t size = 0;
    std::int64_t accessTime = 0;  // seconds since 1970 UTC
    std::int64_t writeTime = 0;
    std::int64_t creationTime = 0;
    std::int32_t ownerId = 0;
    std::int32_t groupId = 0;
};

// True with status filled; false when the host cannot report name.
bool GetFileStatus(const char *name, FileStatus *status);
// True when name exists (file or directory).
bool Exists(const char *name);
// True when name may be read and written, judged by its permission bits (a
// read-only file fails even for a privileged user).
bool CanReadAndWrite(const char *name);
// Sets access and modification time; false when the host refused.
bool SetFileTimes(const char *name, std::int64_t time);
// Sets (readOnly) or clears the read-only attribute, keeping the others;
// on POSIX: clears or restores the owner's write bit.  False when the host
// refused.
bool SetReadOnly(const char *name, bool readOnly);
// True when name itself is a symbolic link.  missing, when given, tells
// whether nothing stands at name (nor, then, below it).
bool IsSymbolicLink(const char *name, bool *missing = nullptr);

// ---- names ----------------------------------------------------------------
// Each of these is true when the host did it, false when it refused.
// Renames, replacing an existing target in one atomic step.
bool Rename(const char *oldName, const char *newName);
// Removes a file (never a directory).
bool Remove(const char *name);
bool MakeDirectory(const char *name);
// Forces a directory's entries (a rename into it) to the disk.
bool SyncDirectory(const char *name);
// Writes the current directory (at most size - 1 characters); false too
// when it does not fit.
bool CurrentDirectory(char *buffer, std::size_t size);
// Current drive, A = 1; 0 on hosts without drives.
int CurrentDrive();
// The drive path lies on, A = 0: the letter it begins with when its second
// character is ':', else the current drive; 0 on hosts without drives.
std::uint32_t DriveOf(const char *path);
// Full path of name (at most size - 1 characters); false too when it does
// not fit.
bool FullPath(const char *name, char *buffer, std::size_t size);

// ---- directories held open ------------------------------------------------
// A directory reached through handles rather than by name: a symbolic link
// (a reparse point on Windows) swapped in for one of its components after it
// was opened cannot redirect what is created, renamed or changed in it.
struct Directory;  // opaque

// Opens base, a directory named as the caller wrote it (links followed;
// empty for the current one), then each component of below one by one
// without following any link; with make, a missing component is made first.
// Null when a component is a link, is no directory, cannot be opened or made,
// or when the heap (HeapAllocate) refuses the handle; refused, when given,
// tells the last case apart.  Separators may repeat or end below.
Directory *OpenDirectoryBeneath(const char *base, const char *below, bool make,
                                bool *refused = nullptr);
void CloseDirectory(Directory *directory);
// Whether name (links followed; empty for the current directory) is the
// directory held open, not another one put in its place since: a caller
// holding a directory for several files asks before each.  False when the
// host cannot tell, and the caller then opens it afresh.
bool HoldsDirectoryAt(Directory *directory, const char *name);
// Each name below is one component inside directory (no separator); none of
// these follows a link that stands at that name.
//
// CreateStreamExclusive inside directory.
Stream *CreateStreamIn(Directory *directory, const char *name);
// Rename inside directory: replaces newName in one atomic step.
bool RenameIn(Directory *directory, const char *oldName, const char *newName);
// Remove inside directory.
bool RemoveIn(Directory *directory, const char *name);
// SetReadOnly and SetFileTimes for a file inside directory.
bool SetReadOnlyIn(Directory *directory, const char *name, bool readOnly);
// Gives a file inside directory the permission bits of a member's mode
// (KQ_MODE_* and the host's group and other bits), limited by mask (the
// umask, CreationMask) and never set-user-ID, set-group-ID or sticky; a
// mode without the write bit makes the file read-only, as SetReadOnlyIn
// does.  Hosts without permission bits set the read-only attribute only.
bool SetModeIn(Directory *directory, const char *name, std::uint32_t mode, std::uint32_t mask);
bool SetFileTimesIn(Directory *directory, const char *name, std::int64_t time);
// Gives the file open on stream, one that CreateStreamIn made, the mode
// SetModeIn gives and the times SetFileTimes sets, through the open file
// (no name is looked up), after writing what the stream holds buffered.
// False when the host refused either, or cannot set them on an open file:
// the caller then sets both by name once the file is in place.
bool SetModeAndTimesOf(Stream *stream, std::uint32_t mode, std::uint32_t mask, std::int64_t time);
// Creates name inside directory, exclusively, writes the size bytes into it
// and gives it the mode and times SetModeAndTimesOf gives, without a stream,
// so that any thread may call it.  True when all of it was done; otherwise
// nothing of the file is left (a name that existed is left alone), and the
// host may also answer false for a file it cannot finish this way.
bool WriteNewFileIn(Directory *directory, const char *name, const void *bytes, std::size_t size,
                    std::uint32_t mode, std::uint32_t mask, std::int64_t time);

// ---- volumes --------------------------------------------------------------
// Volumes are asked about by any path on them.  On hosts with drives that
// is the drive DriveOf names (the root is made here, not by callers); on
// others the file system that holds path, or its nearest existing parent.
//
// Whether the medium holding path is removable; never on POSIX.
bool IsRemovable(const char *path);
// Free bytes of the volume that holds path, or -1 when it cannot be asked.
std::int64_t FreeSpace(const char *path);

// ---- directory search -----------------------------------------------------
constexpr std::uint32_t kAttrReadOnly = 0x01;
constexpr std::uint32_t kAttrHidden = 0x02;
constexpr std::uint32_t kAttrSystem = 0x04;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrArchive = 0x20;

struct DirectoryEntry {
    std::uint32_t attributes = 0;  // kAttr* bits; a plain file reports 0
    std::int64_t creationTime = 0;
    std::int64_t accessTime = 0;
    std::int64_t writeTime = 0;
    std::int64_t size = 0;
    char name[260] = {};
};

struct DirectorySearch;  // opaque

// Why FindFirst returned no listing.  A missing or empty directory is a
// plain answer (kNone); the other two are not, since part of the listing
// may be lost.
enum class ListingFault : std::uint8_t {
    kNone,
    kRefused,     // the heap (HeapAllocate) refused the listing
    kReadFailed,  // the directory opened, but reading it failed part-way
};

// Starts listing directory (the directory part of a path, possibly empty
// for the current one, with or without a final separator) and fills entry
// with the first entry.  Entries come sorted by name in byte order, "." and
// ".." included.  Null when the directory cannot be searched or is empty,
// when the heap refuses the listing, or when reading the directory failed;
// fault, when given, tells these apart.
DirectorySearch *FindFirst(const char *directory, DirectoryEntry *entry,
                           ListingFault *fault = nullptr);
// True with the next entry, false when none is left.
bool FindNext(DirectorySearch *search, DirectoryEntry *entry);
void FindClose(DirectorySearch *search);

// ---- whole files ----------------------------------------------------------
// Reads up to capacity bytes of the regular file name into buffer and fills
// status from the file it opened (as GetFileStatus would).  Returns the bytes
// read, or -1 when name is no regular file or cannot be opened or read.  It
// shares no state with the streams, so any thread may call it; it never opens
// a device or a FIFO, whose opening could wait.
std::int64_t ReadWholeFile(const char *name, void *buffer, std::size_t capacity,
                           FileStatus *status);
// Creates name only when it does not exist yet, readable and writable by
// the owner alone on hosts with permission bits (elsewhere as the work
// files are made), and writes the size bytes into it.  True when they are
// all there; otherwise nothing of the file is left, and taken tells
// whether the name existed already.  Like ReadWholeFile, any thread may
// call it.
bool WriteNewFile(const char *name, const void *bytes, std::size_t size, bool *taken);

// ---- threads --------------------------------------------------------------
struct Thread;     // opaque
struct Monitor;    // opaque: a lock
struct Condition;  // opaque: what threads wait for under a monitor

// The processors this process may run on, at least 1.
std::uint32_t ProcessorCount();
// Runs body(argument) on a new thread; null when the host or the heap
// refuses.
Thread *StartThread(void (*body)(void *), void *argument);
// Waits until the thread has ended and releases it.
void JoinThread(Thread *thread);
// Null when the host or the heap refuses.
Monitor *CreateMonitor();
void DestroyMonitor(Monitor *monitor);
void Enter(Monitor *monitor);
void Leave(Monitor *monitor);
Condition *CreateCondition();
void DestroyCondition(Condition *condition);
// Leaves the monitor, sleeps until WakeAll (or spuriously), enters again.
void Wait(Condition *condition, Monitor *monitor);
void WakeAll(Condition *condition);

#if defined(KQ_TESTING) && !defined(_WIN32)
#define KQ_HOST_READ_FAULTS 1
// Fault injection for tests, at the host's own read calls; compiled into
// test builds only.  Each stream keeps an account of the buffer a read
// fills: a read counts when it asks for more than the account holds (a
// ReadBlock beyond it, a GetByte finding it empty), and fills the account
// with a whole stream buffer; a seek empties it.  The failing read hands out
// what the account held, then fails as a device error (EIO) would: the
// stream's error mark is set.  ReadWholeFile counts each read it asks of
// the operating system, and fails as a whole.
namespace host_testing {
// Fail the nth read from now (1 = the next one), and with andAfter every
// read after it too, as a disk that died would; 0 disables.
void FailNthRead(std::uint64_t n, bool andAfter = false);
// Reads since the process started (the failed ones included).
std::uint64_t Reads();
// Fail the nth read of a directory listing from now (1 = the next one), as
// a device error (EIO) would; 0 disables.  Each entry read counts, and so
// does the read that finds the listing's end.
void FailNthListingRead(std::uint64_t n);
// Listing reads since the process started (the failed ones included).
std::uint64_t ListingReads();
}  // namespace host_testing
#endif

}  // namespace kq::host

#endif
