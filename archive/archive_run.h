// archive_run.h -- internals shared by opening, processing and closing the one open archive
#ifndef KQ_ARCHIVE_ARCHIVE_RUN_H
#define KQ_ARCHIVE_ARCHIVE_RUN_H

#include <cstddef>
#include <cstdint>

#include "archive/archive_state.h"
#include "core/host.h"
#include "kq.h"
#include "member/member_codec.h"

namespace kq {

struct AddWorkers;  // archive/add_workers.h
// archive/extract_workers.h
struct ExtractWorkers;

// How many fresh names a work or temporary file gets before its creation is
// given up: a name that another process takes between the probe and the
// creation is never truncated, the next one is tried instead.
constexpr std::int32_t kWorkFileAttempts = 16;

// The value of MemberBlock.cancel, besides KQ_CANCEL, that the run records
// for any other stop.
constexpr std::int16_t kCancelStopped = 31;

// Moves count bytes ahead of the first member header from source to target.
// 0, KQ_ERR_FAILED (fewer copied), KQ_ERR_NO_MEMORY, KQ_ERR_BAD_HANDLE,
// KQ_ERR_CANCELLED.
std::int16_t CopyLeadingData(std::int32_t source, std::int32_t target, std::int32_t count);

// Creates a new file named by MakeWorkName in directory, exclusively; with
// held, the directory's handle, inside that handle rather than by name;
// with like, as host::CreateStreamExclusive makes it.  Returns its handle
// and the heap name in *name, or a negative code.
std::int32_t CreateWorkFile(const char *directory, char **name, host::Directory *held = nullptr,
                            const host::FileKeep *like = nullptr);

// ASCII case folding (FoldAscii), whatever the caller's locale; paths are
// compared character by character, member names with SameMemberName.
bool EqualNoCase(const char *a, const char *b);
// Compares the first count characters (a shorter string differs).
bool EqualNoCaseN(const char *a, const char *b, std::size_t count);

// Whether the member's name, as its header held it, goes on past a NUL:
// no file can bear that name, so it is never extracted, nor replaced by an
// addition, and a copy keeps all of it.
bool NameHoldsNul(const MemberBlock *block);

// A set of member names compared as SameMemberName compares them.  The
// index owns its strings.
struct NameIndex {
    char **slots = nullptr;
    std::uint32_t *times = nullptr;  // beside each slot: the time given with its name
    std::uint32_t capacity = 0;
    std::uint32_t count = 0;
};

// Makes room for extra more names; false when the heap refuses.
bool NameIndexReserve(NameIndex &index, std::uint32_t extra);
// Takes ownership of name; the room must have been reserved.  time is kept
// with it (the member's time, for an update).
void NameIndexInsert(NameIndex &index, char *name, std::uint32_t time = 0);
bool NameIndexContains(const NameIndex &index, const char *name);
// The index's own name that is the same as name, or null.
const char *NameIndexFind(const NameIndex &index, const char *name);
// Whether the index holds name; its time in *time when it does.
bool NameIndexTime(const NameIndex &index, const char *name, std::uint32_t *time);
void NameIndexClear(NameIndex &index);

// The directory that the last extracted member went into, held open for
// the members after it that go into the same one, with the free-space
// answer found there.
struct HeldTargetDirectory {
    host::Directory *handle = nullptr;  // none held
    bool kept = false;                  // held on past the member it was opened for
    char destination[KQ_NAME_SIZE] = {};
    char below[KQ_NAME_SIZE] = {};
    SpaceAnswer space;
};

// The state of one kqProcessArchive run.
struct ArchiveRun {
    MemberBlock *block = nullptr;     // the run's block, passed to every notification
    bool rebuild = false;             // members that no request claims are copied
    bool stop = false;                // ends the loop of the current pass
    bool memberPassComplete = false;  // the member pass reached the archive's end
    bool workFileDamaged = false;     // a failed addition could not be cut back
    bool creationMaskKnown = false;   // creationMask has been asked for
    std::uint32_t creationMask = 0;   // the umask that limits extracted files' modes
    // Why an addition failed (a full disk, a read error, no memory), when it
    // was not the application's cancel: the run then ends with this result
    // and leaves the archive as it was.
    std::int16_t failure = KQ_OK;
    bool memberIndexTried = false;
    bool memberIndexReady = false;  // members holds every name FindMember could find
    NameIndex members;              // the old archive's member names
    NameIndex added;                // stored names of the files added in this run
    AddWorkers *workers = nullptr;  // compress the additions ahead (kqSetThreads), or none
    HeldTargetDirectory target;     // where the last extracted member went
    // Decode the members of an extract-only run ahead (kqSetThreads), or none.
    ExtractWorkers *extractors = nullptr;
};

// True when path names the open archive or its work file (compared by
// full path, without regard to case).
bool NamesArchiveOrWorkFile(const char *path);

// Whether the run discards on a cancel and the application has asked for
// one: the run then stops where it is and leaves the archive as it was.
bool DiscardingCancel();

// The addition pass: appends every file that the add requests match.  Ends
// early with run.failure set when an addition fails.
void RunAdditionPass(ArchiveRun &run);

// Extracts the member in run.block for request, then keeps it in the
// rebuilt archive.  skip tells whether the member's data must still be
// skipped.  0 to go on; KQ_ERR_FAILED when the expansion failed (the run
// ends at once); KQ_ERR_NO_MEMORY when the heap refused what the extraction
// needed; KQ_ERR_NO_HANDLES when no stream handle was free for the
// temporary file; another negative code when the member could not be copied.
std::int16_t ExtractMember(ArchiveRun &run, const PendingOperation *request, bool &skip);
// The first request in queue order, not yet settled, that claims the
// member whose header is in block; null when none does.
PendingOperation *ClaimingRequest(const ArchiveRun &run, const MemberBlock *block);

// Closes the directory that extraction holds, if any; the files written
// ahead into it are removed first.
void ReleaseTargetDirectory(ArchiveRun &run);

// Where ExtractMember puts a member: the destination as the request names
// it, the directories below it that the member's name adds, and the two
// together.
struct TargetPlan {
    char destination[KQ_NAME_SIZE];
    char below[KQ_NAME_SIZE];
    char directory[KQ_NAME_SIZE];
};
// The directory that ExtractMember would write the member whose header is
// in block into for request; false when the request does not extract it,
// or its name would not be extracted as it stands (ExtractMember then says
// why, in its turn).  Asks nothing of the file system.
bool PlanTarget(const PendingOperation *request, const MemberBlock *block, TargetPlan &plan);

// Copies the member in run.block unchanged into the work file.
std::int16_t KeepMember(ArchiveRun &run);

}  // namespace kq

#endif
