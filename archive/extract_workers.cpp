// extract_workers.cpp -- the read-ahead of an extract-only run and its worker pool
#include "archive/extract_workers.h"

#include <cstring>

#include "archive/archive_run.h"
#include "archive/worker_crew.h"
#include "core/heap.h"
#include "core/host.h"
#include "core/library_state.h"
#include "core/note_log.h"
#include "core/stream_table.h"
#include "engine/common/engine_context.h"
#include "member/password.h"
#include "util/file_ops.h"
#include "util/paths.h"
#include "util/work_names.h"

namespace kq {

namespace {

constexpr std::uint32_t kLookaheadPerWorker = 8;
// The scratch bound: the stored and plain bytes of the members read ahead.
constexpr std::uint64_t kScratchPerWorker = 32u << 20;
constexpr std::uint64_t kScratchAtMost = 256u << 20;
// A member of more plain bytes is decoded on the calling thread, chunk by
// chunk as it is written: decoded ahead, its bytes would go through memory
// that is cold by the time they are written, which costs more than the
// decoding that a worker would save.
constexpr std::uint32_t kLargestAhead = 1u << 20;

// Members given to the workers in this process, and their files written
// ahead that were handed over; the calling thread alone counts them.
std::uint64_t membersReadAhead = 0;
std::uint64_t filesWrittenAhead = 0;

enum class JobState : std::uint8_t {
    kEmpty,    // nothing to make, or given up: never made ahead
    kQueued,   // waits for a worker
    kRunning,  // a worker is making it
    kDone,     // made, or found impossible
};

// A member's file written ahead into the directory shared.
enum class WriteState : std::uint8_t {
    kNone,     // not to be written ahead
    kPlanned,  // to be written once decoded, when its directory is shared
    kWriting,  // a worker is writing it
    kWritten,  // written, its work name in temporary
    kTaken,    // written and handed to the calling thread
};

struct ExtractJob {
    std::int64_t headerAt;
    std::int64_t dataAt;
    std::int64_t nextAt;  // where the next header starts
    MemberBlock header;   // as it was read ahead
    MemberBlock work;     // the worker's block
    JobState state;
    bool ready;
    std::uint64_t reserved;  // scratch bytes held
    std::uint8_t *stored;
    std::uint8_t *plain;
    NoteLog notes;
    PreparedExpansion prepared;
    WriteState write;
    TargetPlan plan;                   // where the member goes
    char *temporary;                   // the work name its file is written ahead under (heap)
    const host::Directory *writtenIn;  // where it was written
};

}  // namespace

struct ExtractWorkers {
    WorkerCrew crew;
    ExtractJob *ring;
    std::uint32_t capacity;
    std::uint32_t head;   // the oldest member read ahead
    std::uint32_t count;  // members read ahead from head on
    std::int64_t nextAt;  // where reading ahead goes on
    std::int64_t archiveLength;
    bool ended;  // the header at nextAt cannot be read ahead
    std::uint64_t scratchBound;
    std::uint64_t scratchLeft;
    bool notified;  // a ProgressCallback was registered when the pass began
    MemberBlock scratch;
    // The directory the calling thread holds, which workers write into.
    host::Directory *shared;
    char sharedDestination[KQ_NAME_SIZE];
    char sharedBelow[KQ_NAME_SIZE];
    std::uint32_t writers;  // workers writing into shared
    std::uint32_t creationMask;
};

namespace {

ExtractJob &Entry(ExtractWorkers &pool, std::uint32_t index) {
    return pool.ring[(pool.head + index) % pool.capacity];
}

bool Writable(const ExtractWorkers &pool, const ExtractJob &job) {
    return job.state == JobState::kDone && job.ready && job.write == WriteState::kPlanned &&
           pool.shared != nullptr &&
           std::strcmp(job.plan.destination, pool.sharedDestination) == 0 &&
           std::strcmp(job.plan.below, pool.sharedBelow) == 0;
}

// The first member, in archive order, that a worker can take up: to decode
// it, or to write its file.
ExtractJob *NextTask(ExtractWorkers &pool) {
    for (std::uint32_t i = 0; i < pool.count; ++i) {
        ExtractJob &job = Entry(pool, i);
        if (job.state == JobState::kQueued || Writable(pool, job)) return &job;
    }
    return nullptr;
}

// Writes the member's file into the directory shared; called and left
// with the monitor held.  A file that cannot be written whole (its name
// taken, a full disk) is left to the calling thread, which meets the cause
// itself in its turn.
void WriteAhead(ExtractWorkers &pool, ExtractJob &job) {
    job.write = WriteState::kWriting;
    ++pool.writers;
    host::Directory *directory = pool.shared;
    host::Leave(pool.crew.monitor);
    bool whole = host::WriteNewFileIn(
        directory, FileNamePart(job.temporary), job.plain, job.header.uncompressedSize,
        job.header.fileMode, pool.creationMask, static_cast<std::int64_t>(job.header.fileTime));
    host::Enter(pool.crew.monitor);
    --pool.writers;
    job.write = whole ? WriteState::kWritten : WriteState::kNone;
    job.writtenIn = whole ? directory : nullptr;
    host::WakeAll(pool.crew.done);
}

void Prepare(ExtractWorkers &pool, ExtractJob &job) {
    NoteRoute route;
    route.log = &job.notes;
    {
        NoteRouting routing(route);
        job.ready = ExpandInMemory(&job.work, job.stored, job.plain, pool.crew.password);
    }
    // Only the plain bytes wait for their turn.
    HeapRelease(job.stored);
    job.stored = nullptr;
    host::Enter(pool.crew.monitor);
    std::uint64_t storedBytes = job.header.compressedSize;
    pool.scratchLeft += storedBytes;
    job.reserved -= storedBytes;
    host::Leave(pool.crew.monitor);
}

void RunWorker(CrewMember &self) {
    ExtractWorkers &pool = *static_cast<ExtractWorkers *>(self.pool);
    host::Enter(pool.crew.monitor);
    while (!pool.crew.stopping) {
        ExtractJob *job = NextTask(pool);
        if (job == nullptr) {
            host::Wait(pool.crew.queued, pool.crew.monitor);
            continue;
        }
        if (job->state == JobState::kQueued) {
            job->state = JobState::kRunning;
            host::Leave(pool.crew.monitor);
            Prepare(pool, *job);
            CloseNoteLog(job->notes);
            host::Enter(pool.crew.monitor);
            job->state = JobState::kDone;
            host::WakeAll(pool.crew.done);
        }
        // Written at once, while its plain bytes are still in the cache.
        if (Writable(pool, *job)) WriteAhead(pool, *job);
    }
    host::Leave(pool.crew.monitor);
}

// Drops the oldest member read ahead: a worker still at it gives up at its
// next notification, and is waited for.
void DropOldest(ExtractWorkers &pool) {
    ExtractJob &job = Entry(pool, 0);
    host::Enter(pool.crew.monitor);
    if (job.state == JobState::kQueued) job.state = JobState::kEmpty;
    if (job.write == WriteState::kPlanned) job.write = WriteState::kNone;
    job.notes.abandoned = true;
    while (job.state == JobState::kRunning || job.write == WriteState::kWriting)
        host::Wait(pool.crew.done, pool.crew.monitor);
    pool.scratchLeft += job.reserved;
    pool.head = (pool.head + 1) % pool.capacity;
    --pool.count;
    host::Leave(pool.crew.monitor);
    // A file written ahead for a member that was not extracted after all.
    if (job.write == WriteState::kWritten)
        RemoveFileAt(const_cast<host::Directory *>(job.writtenIn), FileNamePart(job.temporary));
    HeapRelease(job.temporary);
    HeapRelease(job.stored);
    HeapRelease(job.plain);
    ClearNoteLog(job.notes);
    std::memset(static_cast<void *>(&job), 0, sizeof job);
}

// Takes the member's stored bytes and room for its plain bytes, for a
// worker to decode; false when the member is left to the calling thread.
// cut tells that the archive ended inside the stored bytes.
bool TakeStoredBytes(ExtractWorkers &pool, ExtractJob &job, bool &cut) {
    const MemberBlock &header = job.header;
    if (header.method != KQ_METHOD_COMPRESSED || header.uncompressedSize == 0 ||
        header.uncompressedSize > kLargestAhead)
        return false;
    if ((header.flags & KQ_FLAG_ENCIPHERED) != 0 && pool.crew.password == nullptr) return false;
    std::uint64_t need =
        static_cast<std::uint64_t>(header.compressedSize) + header.uncompressedSize;
    host::Enter(pool.crew.monitor);
    bool fits = need <= pool.scratchLeft;
    if (fits) {
        pool.scratchLeft -= need;
        job.reserved = need;
    }
    host::Leave(pool.crew.monitor);
    if (!fits) return false;
    job.stored = static_cast<std::uint8_t *>(HeapAllocate(header.compressedSize));
    job.plain = static_cast<std::uint8_t *>(HeapAllocate(header.uncompressedSize));
    if (job.stored == nullptr || job.plain == nullptr) return false;
    std::size_t got = StreamRead(header.inputHandle, job.stored, header.compressedSize);
    cut = got < header.compressedSize;
    // A decoder that reads past the member's last byte meets the end of
    // the archive there: the calling thread decodes that one itself.
    return !cut && job.nextAt < pool.archiveLength;
}

// Reads one more member ahead at pool.nextAt; false when there is no room
// for it yet, or no more to read.  A member that no request claims is passed
// over unread: extracting one member of a large archive must not decode the
// others.
bool ReadOneAhead(ExtractWorkers &pool, const ArchiveRun &run, std::int32_t archive) {
    MemberBlock &block = pool.scratch;
    std::memset(&block, 0, sizeof block);
    block.inputHandle = archive;
    block.outputHandle = -1;
    // After a member read ahead the archive stands at the next one already.
    if ((StreamTell(archive) != pool.nextAt &&
         StreamSeek(archive, pool.nextAt, 0) != pool.nextAt) ||
        kqReadHeader(&block) < 0) {
        pool.ended = true;
        return false;
    }
    std::int64_t dataAt = StreamTell(archive);
    if (dataAt < 0) {
        pool.ended = true;
        return false;
    }
    std::uint64_t need = static_cast<std::uint64_t>(block.compressedSize) + block.uncompressedSize;
    // Room that members before it still hold comes back as they are
    // passed; one too large for its share never gets it.
    const PendingOperation *request = ClaimingRequest(run, &block);
    bool claimed = request != nullptr;
    host::Enter(pool.crew.monitor);
    bool waits = claimed && need <= pool.scratchBound / 2 && need > pool.scratchLeft &&
                 block.method == KQ_METHOD_COMPRESSED && block.uncompressedSize <= kLargestAhead;
    host::Leave(pool.crew.monitor);
    if (waits) return false;
    ExtractJob &job = Entry(pool, pool.count);
    std::memset(static_cast<void *>(&job), 0, sizeof job);
    job.header = block;
    job.headerAt = pool.nextAt;
    job.dataAt = dataAt;
    job.nextAt = dataAt + static_cast<std::int64_t>(block.compressedSize);
    bool cut = false;
    bool wanted = claimed && need <= pool.scratchBound / 2 && TakeStoredBytes(pool, job, cut);
    if (wanted) {
        job.work = block;
        job.work.inputHandle = -1;
        job.work.cancel = 0;
        job.notes.lock = pool.crew.monitor;
        job.notes.grown = pool.crew.done;
        job.prepared = {.notes = &job.notes,
                        .plain = &job.plain,
                        .ready = &job.ready,
                        .password = pool.crew.password,
                        .notified = pool.notified,
                        .dataAt = dataAt};
        // Its file may be written ahead, under a name taken here: the work
        // names are counted on the calling thread.
        if (PlanTarget(request, &block, job.plan)) {
            job.temporary = MakeWorkName(job.plan.directory, "KQ", nullptr, false);
            if (job.temporary != nullptr) job.write = WriteState::kPlanned;
        }
    } else {
        HeapRelease(job.stored);
        HeapRelease(job.plain);
        job.stored = nullptr;
        job.plain = nullptr;
    }
    host::Enter(pool.crew.monitor);
    if (!wanted) {
        pool.scratchLeft += job.reserved;
        job.reserved = 0;
    }
    job.state = wanted ? JobState::kQueued : JobState::kEmpty;
    if (wanted) ++membersReadAhead;
    ++pool.count;
    host::Leave(pool.crew.monitor);
    pool.nextAt = job.nextAt;
    if (cut) pool.ended = true;
    return !cut;
}

}  // namespace

std::uint64_t MembersReadAhead() {
    return membersReadAhead;
}

std::uint64_t FilesWrittenAhead() {
    return filesWrittenAhead;
}

ExtractWorkers *StartExtractWorkers() {
    std::int32_t threads = archiveState.threads;
    if (threads <= 1) return nullptr;
    auto *pool = static_cast<ExtractWorkers *>(HeapAllocateZeroed(sizeof(ExtractWorkers)));
    if (pool == nullptr) return nullptr;
    auto count = static_cast<std::uint32_t>(threads);
    pool->capacity = count * kLookaheadPerWorker;
    pool->scratchBound =
        count * kScratchPerWorker < kScratchAtMost ? count * kScratchPerWorker : kScratchAtMost;
    pool->scratchLeft = pool->scratchBound;
    pool->nextAt = -1;
    pool->notified = HasProgressCallback();
    pool->creationMask = host::CreationMask();
    pool->ring = static_cast<ExtractJob *>(HeapAllocateZeroed(pool->capacity * sizeof(ExtractJob)));
    bool ready = pool->ring != nullptr && OpenCrew(pool->crew, count) &&
                 StartCrew(pool->crew, count, RunWorker, pool, false);
    if (!ready) {
        StopExtractWorkers(pool);
        return nullptr;
    }
    return pool;
}
void StopExtractWorkers(ExtractWorkers *pool) {
    if (pool == nullptr) return;
    while (pool->ring != nullptr && pool->count > 0)
        DropOldest(*pool);
    CloseCrew(pool->crew);
    HeapRelease(pool->ring);
    HeapRelease(pool);
}

void ReadAhead(ExtractWorkers *pool, const ArchiveRun &run, std::int64_t headerAt) {
    if (pool == nullptr || headerAt < 0) return;
    while (pool->count > 0 && Entry(*pool, 0).headerAt < headerAt)
        DropOldest(*pool);
    // The pass went elsewhere than the members read ahead: start afresh.
    if (pool->count > 0 && Entry(*pool, 0).headerAt != headerAt) {
        while (pool->count > 0)
            DropOldest(*pool);
    }
    if (pool->count == 0 && pool->nextAt != headerAt) {
        pool->nextAt = headerAt;
        pool->ended = false;
    }
    // Read in batches, so that the archive is not sought back and forth
    // for every member.
    if (pool->ended || pool->count > pool->capacity / 2) return;
    std::int32_t archive = archiveState.archiveHandle;
    pool->archiveLength = StreamLength(archive);
    std::uint64_t queuedBefore = membersReadAhead;
    while (pool->count < pool->capacity && ReadOneAhead(*pool, run, archive)) {
    }
    StreamSeek(archive, headerAt, 0);
    // A read ahead that the device refused is the calling thread's to meet
    // again when it reads there itself.
    TakeStreamError(archive);
    // Workers are woken only for work: a batch of members that no request
    // claims would wake them all for nothing.
    if (membersReadAhead > queuedBefore) {
        host::Enter(pool->crew.monitor);
        host::WakeAll(pool->crew.queued);
        host::Leave(pool->crew.monitor);
    }
}

const PreparedExpansion *PreparedFor(ExtractWorkers *pool, const MemberBlock *block,
                                     std::int64_t dataAt, const host::Directory *held,
                                     const char **written) {
    *written = nullptr;
    if (pool == nullptr || dataAt < 0) return nullptr;
    for (std::uint32_t i = 0; i < pool->count; ++i) {
        ExtractJob &job = Entry(*pool, i);
        if (job.dataAt != dataAt) continue;
        const MemberBlock &h = job.header;
        if (h.method != block->method || h.flags != block->flags ||
            h.compressedSize != block->compressedSize ||
            h.uncompressedSize != block->uncompressedSize || h.storedCrc != block->storedCrc)
            return nullptr;
        host::Enter(pool->crew.monitor);
        // Not taken up yet: the calling thread decodes it now rather than wait.
        bool taken = job.state == JobState::kRunning || job.state == JobState::kDone;
        if (job.state == JobState::kQueued) job.state = JobState::kEmpty;
        if (job.write == WriteState::kPlanned) job.write = WriteState::kNone;
        while (job.write == WriteState::kWriting)
            host::Wait(pool->crew.done, pool->crew.monitor);
        if (taken && job.write == WriteState::kWritten && job.writtenIn == held) {
            job.write = WriteState::kTaken;
            *written = job.temporary;
            ++filesWrittenAhead;
        }
        host::Leave(pool->crew.monitor);
        return taken ? &job.prepared : nullptr;
    }
    return nullptr;
}

void ShareDirectory(ExtractWorkers *pool, host::Directory *directory, const char *destination,
                    const char *below) {
    if (pool == nullptr || directory == nullptr) return;
    host::Enter(pool->crew.monitor);
    if (pool->shared != directory) {
        pool->shared = directory;
        std::memcpy(pool->sharedDestination, destination, sizeof pool->sharedDestination);
        std::memcpy(pool->sharedBelow, below, sizeof pool->sharedBelow);
        // Members decoded already may go there now.
        host::WakeAll(pool->crew.queued);
    }
    host::Leave(pool->crew.monitor);
}

void WithdrawDirectory(ExtractWorkers *pool, host::Directory *directory) {
    if (pool == nullptr || directory == nullptr) return;
    host::Enter(pool->crew.monitor);
    if (pool->shared == directory) pool->shared = nullptr;
    while (pool->writers > 0)
        host::Wait(pool->crew.done, pool->crew.monitor);
    for (std::uint32_t i = 0; i < pool->count; ++i) {
        ExtractJob &job = Entry(*pool, i);
        if (job.write != WriteState::kWritten || job.writtenIn != directory) continue;
        RemoveFileAt(directory, FileNamePart(job.temporary));
        job.write = WriteState::kNone;
        job.writtenIn = nullptr;
    }
    host::Leave(pool->crew.monitor);
}

std::int64_t SpaceWrittenAhead(ExtractWorkers *pool) {
    if (pool == nullptr) return 0;
    constexpr std::int64_t kBlock = 4096;
    std::int64_t taken = 0;
    host::Enter(pool->crew.monitor);
    for (std::uint32_t i = 0; i < pool->count; ++i) {
        const ExtractJob &job = Entry(*pool, i);
        if (job.write != WriteState::kWriting && job.write != WriteState::kWritten &&
            job.write != WriteState::kTaken)
            continue;
        std::int64_t blocks =
            (static_cast<std::int64_t>(job.header.uncompressedSize) + kBlock - 1) / kBlock;
        taken += (blocks > 0 ? blocks : 1) * kBlock;
    }
    host::Leave(pool->crew.monitor);
    return taken;
}

}  // namespace kq
