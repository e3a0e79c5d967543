// add_workers.cpp -- the look-ahead of found paths, the worker pool and kqSetThreads
#include "archive/add_workers.h"

#include <cstring>

#include "archive/archive_run.h"
#include "archive/worker_crew.h"
#include "core/heap.h"
#include "core/host.h"
#include "core/library_state.h"
#include "core/note_log.h"
#include "engine/common/engine_context.h"
#include "member/password.h"
#include "util/file_finder.h"
#include "util/path_syntax.h"
#include "util/paths.h"
#include "util/work_names.h"

namespace kq {

namespace {

constexpr std::uint32_t kLookaheadPerWorker = 32;
// The scratch bound: the plain and stored bytes of the files in flight.
constexpr std::uint64_t kScratchPerWorker = 32u << 20;
constexpr std::uint64_t kScratchAtMost = 256u << 20;

struct ScratchSetting {
    std::uint64_t perWorker = kScratchPerWorker;
    std::uint64_t atMost = kScratchAtMost;
};
ScratchSetting scratchSetting;
#if defined(KQ_TESTING)
std::uint64_t spillsFailing = 0;  // the spill (1 = the next) that fails, or 0
#endif
std::uint64_t spilledMembers = 0;

enum class JobState : std::uint8_t {
    kEmpty,    // no path, or given up: never made ahead
    kQueued,   // waits for a worker
    kRunning,  // a worker is making it
    kDone,     // made, or found impossible (ready false)
};

}  // namespace

struct AddJob {
    char path[kMaxFullPath + 1];
    bool hasPath;
    bool lostToHeap;
    bool lostToListing;
    JobState state;
    bool ready;              // prepared holds a member
    std::uint64_t reserved;  // scratch bytes held
    std::uint8_t *stored;
    char *spilled;  // the file holding the stored bytes instead, or null
    MemberBlock taken;
    MemberBlock finished;
    NoteLog notes;
    PreparedMember prepared;
};

struct AddWorkers {
    WorkerCrew crew;
    AddJob *ring;
    std::uint32_t capacity;
    std::uint32_t head;   // the oldest entry not yet handed out
    std::uint32_t count;  // entries from head on
    AddJob *handedOut;    // the entry NextFound returned last, released on the next call
    bool walkEnded;       // the look-ahead holds the walk's end
    bool idleAwaited;     // the calling thread waits for a job to be left (WaitIdle)
    std::uint64_t scratchBound;
    std::uint64_t scratchLeft;
    std::uint64_t share;   // the stored bytes a member may keep in memory while it waits
    char *spillDirectory;  // where spill files go: the work file's directory
    bool notified;         // a ProgressCallback was registered when the pass began
};

namespace {

AddJob &Entry(AddWorkers &pool, std::uint32_t index) {
    return pool.ring[(pool.head + index) % pool.capacity];
}

// The oldest queued job; the caller holds the monitor.
AddJob *FirstQueued(AddWorkers &pool) {
    for (std::uint32_t i = 0; i < pool.count; ++i) {
        AddJob &job = Entry(pool, i);
        if (job.state == JobState::kQueued) return &job;
    }
    return nullptr;
}

// Takes scratch bytes from the bound; false when they are not there (the
// file is then compressed on the calling thread).
bool Reserve(AddWorkers &pool, AddJob &job, std::uint64_t bytes) {
    host::Enter(pool.crew.monitor);
    bool fits = bytes <= pool.scratchLeft;
    if (fits) {
        pool.scratchLeft -= bytes;
        job.reserved = bytes;
    }
    host::Leave(pool.crew.monitor);
    return fits;
}

// Gives back all but keep of the job's scratch bytes.
void Unreserve(AddWorkers &pool, AddJob &job, std::uint64_t keep) {
    host::Enter(pool.crew.monitor);
    pool.scratchLeft += job.reserved - keep;
    job.reserved = keep;
    host::Leave(pool.crew.monitor);
}

// Writes the job's stored bytes to a new file beside the work file, named
// and made as the work files are (exclusively, readable by the owner
// alone), and gives their memory back.  False when the file cannot be made
// or written whole: nothing of it is left, and the member is not used.
bool Spill(AddWorkers &pool, AddJob &job) {
    if (pool.spillDirectory == nullptr) return false;
    char *name = nullptr;
    bool whole = false;
    bool taken = true;
    for (std::int32_t attempt = 0; !whole && taken && attempt < kWorkFileAttempts; ++attempt) {
        HeapRelease(name);
        // The names are drawn from the one numbering, which the calling
        // thread leaves alone while the workers run.
        host::Enter(pool.crew.monitor);
        name = MakeWorkName(pool.spillDirectory, "KQ");
        host::Leave(pool.crew.monitor);
        if (name == nullptr) return false;
        // Through no stream: the streams belong to the calling thread.
        whole = host::WriteNewFile(name, job.stored, job.finished.compressedSize, &taken);
    }
#if defined(KQ_TESTING)
    host::Enter(pool.crew.monitor);
    bool fails = whole && spillsFailing != 0 && --spillsFailing == 0;
    host::Leave(pool.crew.monitor);
    if (fails) {
        host::Remove(name);
        whole = false;
    }
#endif
    if (!whole) {
        HeapRelease(name);
        return false;
    }
    job.spilled = name;
    HeapRelease(job.stored);
    job.stored = nullptr;
    Unreserve(pool, job, 0);
    host::Enter(pool.crew.monitor);
    ++spilledMembers;
    host::Leave(pool.crew.monitor);
    return true;
}

// Whether the calling thread waits for the job's notes already: its member
// is written now, and a spill would only write it twice.
bool TurnHasCome(AddWorkers &pool, AddJob &job) {
    host::Enter(pool.crew.monitor);
    bool awaited = job.notes.awaited;
    host::Leave(pool.crew.monitor);
    return awaited;
}

// Makes the job's member on a worker: the file read whole, then compressed
// in the worker's context with its notifications recorded.
void Prepare(AddWorkers &pool, AddJob &job) {
    host::FileStatus status;
    if (!host::GetFileStatus(job.path, &status) || (status.mode & host::kModeRegular) == 0 ||
        status.size < 0 || status.size >= static_cast<std::int64_t>(pool.scratchBound / 2))
        return;
    auto size = static_cast<std::uint32_t>(status.size);
    // The plain bytes, with one to spare that tells a file that grew, and
    // the stored bytes, which never outnumber them.
    if (!Reserve(pool, job, 2 * static_cast<std::uint64_t>(size) + 2)) return;
    auto *plain = static_cast<std::uint8_t *>(HeapAllocate(size + 1));
    job.stored = static_cast<std::uint8_t *>(HeapAllocate(size + 1));
    if (plain == nullptr || job.stored == nullptr) {
        HeapRelease(plain);
        return;
    }
    host::FileStatus read;
    std::int64_t got = host::ReadWholeFile(job.path, plain, size + 1, &read);
    if (got != static_cast<std::int64_t>(size) || read.size != status.size ||
        read.writeTime != status.writeTime) {
        HeapRelease(plain);
        return;
    }

    MemberBlock &block = job.taken;
    std::memset(&block, 0, sizeof block);
    block.inputHandle = -1;
    block.outputHandle = -1;
    bool timeClamped = FillFileStatus(&block, read);
    // The stored name's extension decides whether compression is tried; the
    // calling thread checks that its own name agrees.
    const char *name = StoredNameStart(FileNamePart(job.path));
    std::size_t length = std::strlen(name);
    if (length >= sizeof block.name) length = sizeof block.name - 1;
    std::memcpy(block.name, name, length);
    block.nameLength = static_cast<std::int32_t>(length);
    job.finished = block;

    NoteRoute route;
    route.log = &job.notes;
    std::int16_t result;
    {
        NoteRouting routing(route);
        result = CompressInMemory(&job.finished, plain, size, job.stored, timeClamped, job.notes);
    }
    HeapRelease(plain);
    // Only the stored bytes wait for their turn: in memory while they fit
    // the worker's share, in a spill file beyond it, so that one large
    // member waiting to be written keeps no other worker from its files.
    Unreserve(pool, job, size + 1);
    if (result != KQ_OK || job.notes.refused) return;
    if (job.finished.compressedSize > pool.share && !TurnHasCome(pool, job) && !Spill(pool, job))
        return;
    job.ready = true;
}

void RunWorker(CrewMember &self) {
    AddWorkers &pool = *static_cast<AddWorkers *>(self.pool);
    host::Enter(pool.crew.monitor);
    while (!pool.crew.stopping) {
        AddJob *job = FirstQueued(pool);
        if (job == nullptr) {
            host::Wait(pool.crew.queued, pool.crew.monitor);
            continue;
        }
        job->state = JobState::kRunning;
        host::Leave(pool.crew.monitor);
        Prepare(pool, *job);
        CloseNoteLog(job->notes);
        host::Enter(pool.crew.monitor);
        job->state = JobState::kDone;
        if (pool.idleAwaited) host::WakeAll(pool.crew.done);
    }
    host::Leave(pool.crew.monitor);
}

// Waits until no worker is making the job; the caller holds the monitor.
void WaitIdle(AddWorkers &pool, AddJob &job) {
    while (job.state == JobState::kRunning) {
        pool.idleAwaited = true;
        host::Wait(pool.crew.done, pool.crew.monitor);
        pool.idleAwaited = false;
    }
}

// Gives the job's memory back; no worker is making it.
void Release(AddWorkers &pool, AddJob &job) {
    HeapRelease(job.stored);
    if (job.spilled != nullptr) {
        host::Remove(job.spilled);
        HeapRelease(job.spilled);
    }
    ClearNoteLog(job.notes);
    host::Enter(pool.crew.monitor);
    pool.scratchLeft += job.reserved;
    host::Leave(pool.crew.monitor);
    job = AddJob{};
}

// Drops the entry handed out last: its path has been dealt with.
void DropHandedOut(AddWorkers &pool) {
    if (pool.handedOut == nullptr) return;
    host::Enter(pool.crew.monitor);
    AddJob &job = *pool.handedOut;
    if (job.state == JobState::kQueued) job.state = JobState::kEmpty;
    // A worker still at it gives up at its next notification.
    job.notes.abandoned = true;
    WaitIdle(pool, job);
    pool.head = (pool.head + 1) % pool.capacity;
    --pool.count;
    host::Leave(pool.crew.monitor);
    Release(pool, job);
    pool.handedOut = nullptr;
}

// Reads paths ahead until the look-ahead is full or holds the walk's end.
void FillLookahead(AddWorkers &pool) {
    bool queued = false;
    while (pool.count < pool.capacity && !pool.walkEnded) {
        const char *path = NextFoundFile();
        AddJob &job = Entry(pool, pool.count);
        job = AddJob{};
        job.lostToHeap = FinderRanOutOfMemory();
        job.lostToListing = FinderListingFailed();
        if (path == nullptr) {
            pool.walkEnded = true;
        } else {
            // The finder's paths are shorter than any full path.
            std::size_t length = std::strlen(path);
            if (length > static_cast<std::size_t>(kMaxFullPath)) length = kMaxFullPath;
            std::memcpy(job.path, path, length);
            job.path[length] = '\0';
            job.hasPath = true;
            job.notes.lock = pool.crew.monitor;
            job.notes.grown = pool.crew.done;
            job.prepared = {.taken = &job.taken,
                            .finished = &job.finished,
                            .notes = &job.notes,
                            .stored = &job.stored,
                            .spilled = &job.spilled,
                            .ready = &job.ready,
                            .password = pool.crew.password,
                            .notified = pool.notified};
            queued = true;
        }
        // The addition passes over the archive and work files by their
        // names; no worker reads them for nothing.
        bool wanted = job.hasPath && !IsWorkFileName(job.path) && !NamesArchiveOrWorkFile(job.path);
        host::Enter(pool.crew.monitor);
        job.state = wanted ? JobState::kQueued : JobState::kEmpty;
        ++pool.count;
        host::Leave(pool.crew.monitor);
    }
    if (queued) {
        host::Enter(pool.crew.monitor);
        host::WakeAll(pool.crew.queued);
        host::Leave(pool.crew.monitor);
    }
}

}  // namespace

AddWorkers *StartAddWorkers() {
    std::int32_t threads = archiveState.threads;
    if (threads <= 1) return nullptr;
    auto *pool = static_cast<AddWorkers *>(HeapAllocateZeroed(sizeof(AddWorkers)));
    if (pool == nullptr) return nullptr;
    auto count = static_cast<std::uint32_t>(threads);
    pool->capacity = count * kLookaheadPerWorker;
    const ScratchSetting &scratch = scratchSetting;
    pool->scratchBound =
        count * scratch.perWorker < scratch.atMost ? count * scratch.perWorker : scratch.atMost;
    pool->scratchLeft = pool->scratchBound;
    // Half a worker's part of the bound for the member it made waiting in
    // memory, the other half for the file it compresses meanwhile.
    pool->share = pool->scratchBound / (2 * count);
    pool->notified = HasProgressCallback();
    pool->ring = static_cast<AddJob *>(HeapAllocateZeroed(pool->capacity * sizeof(AddJob)));
    bool ready = pool->ring != nullptr && OpenCrew(pool->crew, count);
    if (ready && archiveState.workName != nullptr) {
        pool->spillDirectory = HeapCopyString(archiveState.workName);
        ready = pool->spillDirectory != nullptr;
        if (ready) CutToDirectory(pool->spillDirectory);
    }
    ready = ready && StartCrew(pool->crew, count, RunWorker, pool, true);
    // Fewer workers than asked for would still give the same archive; none
    // at all is a run without them.
    if (!ready) {
        StopAddWorkers(pool);
        return nullptr;
    }
    return pool;
}

void StopAddWorkers(AddWorkers *pool) {
    if (pool == nullptr) return;
    if (pool->ring != nullptr) EndWalk(pool);
    CloseCrew(pool->crew);
    HeapRelease(pool->spillDirectory);
    HeapRelease(pool->ring);
    HeapRelease(pool);
}

FoundFile NextFound(AddWorkers *pool) {
    FoundFile found;
    if (pool == nullptr) {
        found.path = NextFoundFile();
        found.lostToHeap = FinderRanOutOfMemory();
        found.lostToListing = FinderListingFailed();
        return found;
    }
    DropHandedOut(*pool);
    FillLookahead(*pool);
    if (pool->count == 0) return found;  // the end, handed out before
    AddJob &job = Entry(*pool, 0);
    pool->handedOut = &job;
    found.lostToHeap = job.lostToHeap;
    found.lostToListing = job.lostToListing;
    if (job.hasPath) {
        found.path = job.path;
        found.job = &job;
    } else {
        // The walk's end stays in the look-ahead: asked again, the finder
        // would start the walk afresh.
        pool->handedOut = nullptr;
    }
    return found;
}

void EndWalk(AddWorkers *pool) {
    if (pool == nullptr) return;
    DropHandedOut(*pool);
    while (pool->count > 0) {
        pool->handedOut = &Entry(*pool, 0);
        DropHandedOut(*pool);
    }
    pool->walkEnded = false;
}

const PreparedMember *AwaitPrepared(AddWorkers *pool, AddJob *job) {
    if (pool == nullptr || job == nullptr) return nullptr;
    host::Enter(pool->crew.monitor);
    // Not taken up yet: the calling thread makes it now rather than wait.
    bool taken = job->state != JobState::kQueued;
    if (!taken) job->state = JobState::kEmpty;
    host::Leave(pool->crew.monitor);
    return taken ? &job->prepared : nullptr;
}

#if defined(KQ_TESTING)
namespace add_testing {
void SetScratch(std::uint64_t perWorker, std::uint64_t atMost) {
    scratchSetting = perWorker == 0 ? ScratchSetting{} : ScratchSetting{perWorker, atMost};
}
void FailNthSpill(std::uint64_t n) {
    spillsFailing = n;
}
}  // namespace add_testing
#endif

std::uint64_t SpilledMembers() {
    return spilledMembers;
}

}  // namespace kq

using namespace kq;

extern "C" {

KQ_EXPORT int16_t KQ_API kqSetThreads(int32_t count) {
    if (count < 0 || count > KQ_MAX_THREADS) return KQ_ERR_INVALID_ARG;
    if (count == 0) {
        std::uint32_t processors = host::ProcessorCount();
        count =
            processors > KQ_MAX_THREADS ? KQ_MAX_THREADS : static_cast<std::int32_t>(processors);
    }
    archiveState.threads = count;
    return KQ_OK;
}

}  // extern "C"
