// archive_guard.cpp -- the update lock of the open archive, and the identities of its files
#include "archive/archive_guard.h"

#include "core/heap.h"
#include "core/library_state.h"
#include "core/result_code.h"
#include "core/stream_table.h"
#include "kq.h"
#include "util/paths.h"

namespace kq {

ArchiveGuard archiveGuard;

namespace {

// The first waits are short, so that a run that ends at once costs little;
// later ones are longer, so that a long update is not asked all the time.
constexpr std::uint32_t kFirstPause = 2;
constexpr std::uint32_t kLongestPause = 50;
// A name that keeps leading to another file than the one just locked is
// being replaced again and again; after so many tries the run gives up.
constexpr int kMostReopens = 1000;

std::uint32_t lockWaitLimit = kLockWaitLimit;

bool IdentityOfHandle(std::int32_t handle, host::FileIdentity *identity) {
    host::Stream *stream = HostStream(handle);
    return stream != nullptr && host::StreamIdentity(stream, identity);
}

// Whether the lock just taken is on the file that the name leads to now:
// a run that waited may have locked the old archive that the run before it
// replaced.
bool NameLeadsTo(const char *name, std::int32_t handle) {
    host::FileIdentity atName;
    host::FileIdentity held;
    return host::NameIdentity(name, &atName) && IdentityOfHandle(handle, &held) &&
           host::SameFile(atName, held);
}

// Tells the application that the run waits; true when it cancelled.
bool WaitCancelled(std::uint32_t waited) {
    if (!HasProgressCallback()) return false;
    MemberBlock block{};
    Notify(&block, KQ_NOTE_ARCHIVE_BUSY, waited);
    return block.cancel == KQ_CANCEL;
}

}  // namespace

std::int32_t OpenArchiveForUpdate(const char *name) {
    std::uint32_t waited = 0;
    std::uint32_t pause = kFirstPause;
    for (int reopen = 0; reopen < kMostReopens; ++reopen) {
        bool created = false;
        std::int32_t handle = OpenFileForUpdate(name, &created);
        if (handle < 0) {
            if (created) RemoveFile(name);  // made, but no handle could hold it
            return NoMemoryOr(handle, KQ_ERR_BAD_HANDLE);
        }
        host::LockResult lock = host::TryLockStream(HostStream(handle));
        while (lock == host::LockResult::kHeld) {
            if (waited >= lockWaitLimit || WaitCancelled(waited)) {
                kqCloseFile(handle);
                return waited >= lockWaitLimit ? KQ_ERR_ARCHIVE_IN_USE : KQ_ERR_CANCELLED;
            }
            host::Pause(pause);
            waited += pause;
            pause = pause * 2 < kLongestPause ? pause * 2 : kLongestPause;
            lock = host::TryLockStream(HostStream(handle));
        }
        // A file system without locks still has the check at commit time.
        if (!NameLeadsTo(name, handle)) {
            kqCloseFile(handle);
            continue;
        }
        archiveGuard.created = created;
        archiveGuard.haveArchive = IdentityOfHandle(handle, &archiveGuard.archive);
        return handle;
    }
    return KQ_ERR_ARCHIVE_IN_USE;
}

void NoteArchive(std::int32_t handle) {
    archiveGuard.haveArchive = IdentityOfHandle(handle, &archiveGuard.archive);
}

void NoteWorkFile(std::int32_t handle) {
    archiveGuard.haveWork = IdentityOfHandle(handle, &archiveGuard.work);
}

bool ArchiveUnchanged(const char *name) {
    host::FileIdentity now;
    return archiveGuard.haveArchive && host::NameIdentity(name, &now) &&
           host::SameUnchangedFile(now, archiveGuard.archive);
}

bool StillTheArchive(const char *name) {
    host::FileIdentity now;
    return archiveGuard.haveArchive && host::NameIdentity(name, &now) &&
           host::SameFile(now, archiveGuard.archive);
}

bool RemoveOwnWorkFile(const char *name) {
    host::FileIdentity now;
    if (!archiveGuard.haveWork || !host::NameIdentity(name, &now) ||
        !host::SameFile(now, archiveGuard.work))
        return false;
    return RemoveFile(name);
}

bool IsArchiveOrWorkFile(const char *path) {
    if (!archiveGuard.haveArchive && !archiveGuard.haveWork) return false;
    host::FileIdentity identity;
    if (!host::NameIdentity(path, &identity)) return false;
    return (archiveGuard.haveArchive && host::SameFile(identity, archiveGuard.archive)) ||
           (archiveGuard.haveWork && host::SameFile(identity, archiveGuard.work));
}

char *CommitNameFor(const char *name) {
    char resolved[kMaxFullPath + 1];
    if (host::IsSymbolicLink(name) && host::ResolveLinks(name, resolved, sizeof resolved))
        return HeapCopyString(resolved);
    return HeapCopyString(name);
}

void ReleaseArchiveGuard() {
    HeapRelease(archiveGuard.commitName);
    archiveGuard = ArchiveGuard{};
}

#if defined(KQ_TESTING)
namespace archive_testing {
void SetLockWaitLimit(std::uint32_t milliseconds) {
    lockWaitLimit = milliseconds != 0 ? milliseconds : kLockWaitLimit;
}
}  // namespace archive_testing
#endif

}  // namespace kq
