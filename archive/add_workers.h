// add_workers.h -- workers that compress the files of the addition pass ahead of the calling thread
//
// With kqSetThreads above 1, the addition pass reads the finder's paths a
// few ahead of the file it is adding, and a pool of workers compresses those
// files meanwhile, each into memory in an engine context of its own, its
// notifications recorded.  The pass itself goes on exactly as without
// workers, file by file on the calling thread: every test, notification and
// write happens there, in the same order; where it would compress the file,
// it takes the worker's member instead (AppendPrepared replays it, or
// compresses the file itself when anything differs).  A file that no worker
// took up yet, or could not prepare (no regular file, too large for the
// scratch memory, refused by the heap, changed while it was read), is
// compressed on the calling thread as it would be without workers.  So the
// archive and the notifications are those of a run without workers; only
// the time differs.
//
// Memory: each worker holds one engine context (the dictionary and item
// buffer of a run included, about 220 KiB), and the files in flight hold
// their plain bytes while they are compressed and their stored bytes until
// they are written, within a scratch bound of 32 MiB per worker, 256 MiB in
// all.  The encoder wants both whole in memory at once, so a file of half
// the bound or more is compressed on the calling thread, and so is one that
// finds the bound taken up by others.  Once compressed, a member whose
// stored bytes are more than half a worker's part of the bound (the bound
// over twice the workers) is written to a spill file beside the work file,
// named like the work files and readable by the owner alone, and its
// memory goes back to the bound; the calling thread copies it into the work
// file in its turn.  The spill file is removed with the member, whatever
// the outcome of the run.  A spill that cannot be made or written whole
// leaves the file to the calling thread; a member the calling thread waits
// for already is never spilled.
#ifndef KQ_ARCHIVE_ADD_WORKERS_H
#define KQ_ARCHIVE_ADD_WORKERS_H

#include <cstdint>

#include "member/member_codec.h"

namespace kq {

struct AddWorkers;  // opaque
struct AddJob;      // opaque

// Starts the workers of one addition pass when kqSetThreads asks for them.
// Null, and the pass runs without them, when it does not, or when the host
// or the heap refuses anything they need.
AddWorkers *StartAddWorkers();
// Stops the workers and releases everything they held; null is ignored.
void StopAddWorkers(AddWorkers *workers);

// One path of the finder's walk, as NextFoundFile returned it.
struct FoundFile {
    const char *path = nullptr;  // null: the walk is over; valid until the next NextFound
    bool lostToHeap = false;     // FinderRanOutOfMemory() just after the path was found
    bool lostToListing = false;  // FinderListingFailed() likewise
    AddJob *job = nullptr;       // the member being made ahead for path, or null
};

// The next path of the current walk.  Without workers it is NextFoundFile's;
// with them it comes from a look-ahead whose files the workers compress.
FoundFile NextFound(AddWorkers *workers);
// Ends the current walk: the look-ahead is dropped (what the workers are
// doing with it is waited for) before the finder's list is cleared.
void EndWalk(AddWorkers *workers);
// The job's member, being made or made, for AppendPrepared.  Null when no
// worker has taken it up yet (it is then never made): the caller compresses
// the file itself.
const PreparedMember *AwaitPrepared(AddWorkers *workers, AddJob *job);

// Members written to spill files since the process started: the tests tell
// by it that spilling was done.
std::uint64_t SpilledMembers();

#if defined(KQ_TESTING)
namespace add_testing {
// The scratch bound per worker and at most (0: the defaults again), so that
// small files take the paths of large ones.
void SetScratch(std::uint64_t perWorker, std::uint64_t atMost);
// Makes the nth spill from now (1 = the next one) fail once written, as a
// disk that filled would; 0 disables.
void FailNthSpill(std::uint64_t n);
}  // namespace add_testing
#endif

}  // namespace kq

#endif
