// archive_guard.h -- holding the open archive against other updaters, and knowing the run's
// files by what they are rather than by their names
#ifndef KQ_ARCHIVE_ARCHIVE_GUARD_H
#define KQ_ARCHIVE_ARCHIVE_GUARD_H

#include <cstdint>

#include "core/host.h"

namespace kq {

// How long an update waits for another program's update of the same
// archive before it gives up with KQ_ERR_ARCHIVE_IN_USE, in milliseconds.
constexpr std::uint32_t kLockWaitLimit = 10000;

// What the open archive's run knows of its files.  Names can be taken over
// by other processes while a run works; these identities cannot.
struct ArchiveGuard {
    bool discardOnCancel = false;  // KQ_ARCHIVE_DISCARD_ON_CANCEL
    bool haveArchive = false;
    host::FileIdentity archive;  // the archive file opened, as it was once the lock was held
    bool created = false;        // the open made the archive file
    bool haveWork = false;
    host::FileIdentity work;     // the work file as it was made
    char *commitName = nullptr;  // where the work file goes: the archive's name, or the file
                                 // that a symbolic link of that name leads to
};

extern ArchiveGuard archiveGuard;

// Opens name for an update (read and append, created when missing) and
// takes its update lock, waiting while another program holds it (the
// application sees KQ_NOTE_ARCHIVE_BUSY and may cancel); the lock is then
// held until the handle is closed.  Returns the handle, KQ_ERR_ARCHIVE_IN_USE
// when the wait ran out, KQ_ERR_CANCELLED, KQ_ERR_NO_MEMORY or
// KQ_ERR_BAD_HANDLE.
std::int32_t OpenArchiveForUpdate(const char *name);

// Records the identity of the archive opened read-only behind handle.
void NoteArchive(std::int32_t handle);
// Records the identity of the work file just made behind handle.
void NoteWorkFile(std::int32_t handle);

// Whether name still leads to the archive file that was opened, unchanged.
bool ArchiveUnchanged(const char *name);
// Whether name still leads to the archive file that was opened (changed or not).
bool StillTheArchive(const char *name);
// Removes name only when it still leads to the work file that was made.
bool RemoveOwnWorkFile(const char *name);
// Whether path leads to the open archive or its work file (a symbolic or a
// hard link to either included).
bool IsArchiveOrWorkFile(const char *path);

// Where the work file of the archive name goes: the name itself, or the
// file that a symbolic link of that name leads to.  A new heap string, or
// null when the heap refuses.
char *CommitNameFor(const char *name);

// Forgets everything above.
void ReleaseArchiveGuard();

#if defined(KQ_TESTING)
namespace archive_testing {
// Makes updates wait at most milliseconds for another program's lock
// (kLockWaitLimit again with 0), so that a test of the limit is quick.
void SetLockWaitLimit(std::uint32_t milliseconds);
}  // namespace archive_testing
#endif

}  // namespace kq

#endif
