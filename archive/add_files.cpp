// add_files.cpp -- the addition pass of an archive run: files from disk become new members
#include <cstring>

#include "archive/add_workers.h"
#include "archive/archive_guard.h"
#include "archive/archive_run.h"
#include "archive/header_search.h"
#include "core/heap.h"
#include "core/host.h"
#include "core/library_state.h"
#include "core/stream_table.h"
#include "member/member_codec.h"
#include "util/file_finder.h"
#include "util/paths.h"

namespace kq {

namespace {

constexpr std::int32_t kVersionNeededForAdditions = 0x12;

// Full paths are made in buffers of their own throughout the addition: a
// full path that the heap refused would count as different and could make
// the archive add itself, or name a member by another path.
using FullPath = char[kMaxFullPath + 1];

bool SameFile(const char *fullPath, const char *name) {
    FullPath other;
    return name != nullptr && FullPathInto(name, other) && EqualNoCase(fullPath, other);
}

// Ends the addition pass: the run then reports result and leaves the archive
// as it was.
void FailAddition(ArchiveRun &run, std::int16_t result) {
    if (run.failure == KQ_OK) run.failure = result;
    run.stop = true;
}

bool IsDriveRelative(const char *path) {
    return host::HasDriveLetters() && path[0] != '\0' && path[1] == ':' && !IsSeparator(path[2]);
}

// The directory prefix cut from full paths to form stored names: the
// current directory for files below it, else the first file's directory.
// The test is character-wise, so a current directory C:\pro makes
// C:\proj\src\a.c the name j\src\a.c.  False when the host cannot make
// the full path (there is no base yet then).
bool MakeBase(const char *path, FullPath &base) {
    char current[kMaxDirectoryPart + 1] = {};
    CurrentDirectoryCopy(current, sizeof current);
    if (IsDriveRelative(path)) {
        std::memcpy(base, current, sizeof current);
    } else if (!FullPathInto(path, base)) {
        return false;
    }
    CutToDirectory(base);
    std::size_t length = std::strlen(current);
    if (length > 0 && std::strncmp(current, base, length) == 0) base[length] = '\0';
    return true;
}

// Fills the block's name with the member name for path.  False when there
// is no name to store or it is longer than a header can hold.
bool MakeStoredName(const char *path, const char *base, MemberBlock *block) {
    FullPath full;
    const char *source = FileNamePart(path);
    if (archiveState.subdirectories != 0) {
        source = path;
        if (FullPathInto(path, full) && base != nullptr) {
            std::size_t baseLength = std::strlen(base);
            if (EqualNoCaseN(full, base, baseLength) && std::strlen(full) >= baseLength)
                source = full + baseLength;
        }
    }
    source = StoredNameStart(source);
    std::size_t length = std::strlen(source);
    bool fits = length > 0 && length <= static_cast<std::size_t>(KQ_MAX_STORED_NAME);
    if (fits) {
        for (std::size_t i = 0; i < length; ++i)
            block->name[i] = IsSeparator(source[i]) ? '\\' : source[i];
        block->name[length] = '\0';
        block->nameLength = static_cast<std::int32_t>(length);
    }
    return fits;
}

// Walks the old archive's headers once, from the first member header
// (where the archive stream stands), and keeps their names, so that each
// file to add costs one lookup instead of a header walk.  The index is used
// only when it can answer exactly as FindMember would.
void BuildMemberIndex(ArchiveRun &run) {
    run.memberIndexTried = true;
    std::int32_t archive = archiveState.archiveHandle;
    std::int64_t start = StreamTell(archive);
    if (start < 0) return;
    MemberBlock probe{};
    probe.inputHandle = archive;
    bool usable = true;
    // A read the device refused ends the walk as if the archive ended
    // there; the index would then miss members that FindMember finds.
    TakeStreamError(archive);
    for (bool first = true;; first = false) {
        std::int16_t read = kqReadHeader(&probe);
        if (read < 0) {
            // FindMember stops at the same header; only a first header that
            // is not where the stream stands needs FindMember's own search.
            if (first && read != KQ_ERR_END_OF_ARCHIVE && read != KQ_ERR_NOT_ARCHIVE)
                usable = false;
            break;
        }
        // FindMember passes over a name holding a NUL; so does the index.
        if (!NameHoldsNul(&probe)) {
            char *name = HeapCopyString(probe.name);
            if (name == nullptr || !NameIndexReserve(run.members, 1)) {
                HeapRelease(name);
                usable = false;
                break;
            }
            NameIndexInsert(run.members, name, probe.fileTime);
        }
        if (kqSkipFile(&probe) != 0) break;
    }
    if (TakeStreamError(archive)) usable = false;
    StreamSeek(archive, start, 0);
    if (!usable) NameIndexClear(run.members);
    run.memberIndexReady = usable;
}

// The replacement test: whether the archive holds a member called name, in
// exists.  KQ_OK, or KQ_ERR_NO_MEMORY when that cannot be told.
std::int16_t MemberExists(ArchiveRun &run, const char *name, bool &exists) {
    exists = false;
    if (!run.memberIndexTried) BuildMemberIndex(run);
    if (!run.memberIndexReady) {
        std::int16_t found = FindMember(run.block, name);
        if (found == KQ_ERR_NO_MEMORY) return found;
        exists = found == KQ_OK;
        return KQ_OK;
    }
    // FindMember's header search notifies the application chunk by chunk;
    // the same search is made here so that it sees the same reports.
    std::int64_t searched = FindFirstHeader(nullptr, archiveState.archiveHandle);
    if (searched == KQ_ERR_NO_MEMORY) return KQ_ERR_NO_MEMORY;
    if (searched == KQ_ERR_CANCELLED) return KQ_OK;
    exists = NameIndexContains(run.members, StoredNameStart(name));
    return KQ_OK;
}

// The time of the member called name (a stored name), for an update: found
// tells whether there is one.  KQ_OK, or KQ_ERR_NO_MEMORY when that cannot
// be told.
std::int16_t MemberTimeOf(ArchiveRun &run, const char *name, bool &found, std::uint32_t &time) {
    found = false;
    if (!run.memberIndexTried) BuildMemberIndex(run);
    if (run.memberIndexReady) {
        found = NameIndexTime(run.members, name, &time);
        return KQ_OK;
    }
    MemberBlock *block = run.block;
    std::int32_t input = block->inputHandle;
    block->inputHandle = archiveState.archiveHandle;
    std::int16_t result = FindMember(block, name, &time);
    block->inputHandle = input;
    if (result == KQ_ERR_NO_MEMORY) return result;
    found = result == KQ_OK;
    return KQ_OK;
}

// Whether the open file in the block's input is newer than the member of the
// block's name, comparing the times as a member holds them.  The file's
// time is read from the open stream, so it is the one that would be stored.
std::int16_t NeedsUpdate(ArchiveRun &run, bool &needed, std::uint32_t &memberTime) {
    needed = true;
    bool found = false;
    std::int16_t looked = MemberTimeOf(run, run.block->name, found, memberTime);
    if (looked < 0 || !found) return looked;
    host::FileStatus status;
    // A file whose status cannot be had is added: only a time tells that
    // the member is as new.
    if (StreamFileStatus(run.block->inputHandle, &status) != KQ_OK) return KQ_OK;
    bool clamped = false;
    needed = MemberTime(status.writeTime, &clamped) > memberTime;
    return KQ_OK;
}

void SetHeaderFields(MemberBlock *block) {
    block->outputHandle = archiveState.workHandle;
    block->versionMadeBy = kVersionByte;
    block->versionNeeded = kVersionNeededForAdditions;
    block->hostSystem = KQ_HOST_SYSTEM;
    block->flags = 0;
    block->reservedByte = 0;
    std::memset(block->headerBytes, 0, sizeof block->headerBytes);
}

// Appends one member; replacing tells whether it replaces one of the
// archive's.  0 when it was added, else the failure; a failed addition
// leaves nothing of itself in the work file.
std::int16_t AppendMember(ArchiveRun &run, MemberBlock *block, AddJob *job, bool replacing) {
    // The name is recorded before the member is written, so that recording
    // cannot fail once it is in the work file.
    char *added = HeapCopyString(block->name);
    if (added == nullptr || !NameIndexReserve(run.added, 1)) {
        HeapRelease(added);
        return KQ_ERR_NO_MEMORY;
    }
    std::int32_t work = archiveState.workHandle;
    std::int64_t start = StreamTell(work);
    std::int16_t result = KQ_ERR_FAILED;
    if (start >= 0) {
        const PreparedMember *prepared = AwaitPrepared(run.workers, job);
        const Addition addition{.replacing = replacing, .storing = archiveState.storeOnly != 0};
        result = prepared != nullptr ? AppendPrepared(block, *prepared, addition)
                                     : AppendAddition(block, addition);
    }
    if (result >= 0) {
        NameIndexInsert(run.added, added);
        return KQ_OK;
    }
    HeapRelease(added);
    // Cut the work file back to where the member's header began, so that
    // no header describes data that is not there.
    if (start < 0 || !TruncateFile(work, start)) run.workFileDamaged = true;
    return result;
}

// Adds the file at path.  base is the prefix cut from full paths, made from
// the first file when hasBase is clear.
void AddOneFile(ArchiveRun &run, const FoundFile &found, FullPath &base, bool &hasBase,
                std::uint32_t &added) {
    const char *path = found.path;
    MemberBlock *block = run.block;
    // An archive never adds itself, whether the name found is its own, a
    // symbolic link to it or a hard link in the tree.
    if (NamesArchiveOrWorkFile(path) || IsArchiveOrWorkFile(path)) return;
    // Nor the work file of another run: one still writing, or one that was
    // killed and left it behind.  Either holds a partial archive, never a
    // file of the application's.
    if (IsWorkFileName(path)) return;
    if (!hasBase) hasBase = MakeBase(path, base);
    if (archiveState.askAdditions != 0) {
        // The application decides by the name the member would have; a file
        // passed over leaves a member of that name as it is.
        if (!MakeStoredName(path, hasBase ? base : nullptr, block)) return;
        if (Notify(block, KQ_NOTE_ADD_ASK, 0) != 0) return;
    }

    block->inputHandle = archiveState.archiveHandle;
    const char *lookup = archiveState.subdirectories != 0 ? path : FileNamePart(path);
    bool exists = false;
    std::int16_t looked = MemberExists(run, lookup, exists);
    if (looked < 0) {
        FailAddition(run, looked);
        return;
    }

    std::int32_t input = kqOpenFile(path, KQ_OPEN_READ);
    if (input < 0) {
        // A file the host will not open is passed over; one that could not
        // be opened for want of memory or of a free handle is an addition
        // that failed.
        if (input == KQ_ERR_NO_MEMORY || input == KQ_ERR_NO_HANDLES) FailAddition(run, input);
        return;
    }
    block->inputHandle = input;
    // A name that no header can hold is passed over like a file that cannot
    // be opened: the file stays on disk and nothing of it enters the archive.
    if (!MakeStoredName(path, hasBase ? base : nullptr, block)) {
        kqCloseFile(input);
        return;
    }
    if (archiveState.updateOnly != 0) {
        bool needed = true;
        std::uint32_t memberTime = 0;
        std::int16_t checked = NeedsUpdate(run, needed, memberTime);
        if (checked < 0 || !needed) {
            kqCloseFile(input);
            block->inputHandle = archiveState.archiveHandle;
            if (checked < 0) {
                FailAddition(run, checked);
            } else {
                // Not in the run's added names, so the member pass keeps it.
                Notify(block, KQ_NOTE_UP_TO_DATE, memberTime);
            }
            return;
        }
    }
    SetHeaderFields(block);
    std::int16_t appended = AppendMember(run, block, found.job, exists);
    if (appended == KQ_OK) {
        ++added;
    } else if (block->cancel != KQ_CANCEL) {
        // Anything but the application's cancel fails the whole run: a run
        // that went on would commit the other changes without this file.
        FailAddition(run, appended);
        block->cancel = 0;
    }
    kqCloseFile(input);
    block->inputHandle = archiveState.archiveHandle;
    if (block->cancel == 0) return;
    if (block->cancel == KQ_CANCEL || block->cancel == kCancelStopped)
        Notify(block, KQ_NOTE_RUN_CANCELLED, 0);
    block->cancel = 0;
    run.stop = true;
}

// The report's block is the caller's own, so the report never waits on the
// heap.
void NotifyAddDone(const PendingOperation *request, std::uint32_t added) {
    MemberBlock report{};
    std::size_t length = std::strlen(request->pattern);
    if (length > static_cast<std::size_t>(KQ_MAX_PATH)) length = KQ_MAX_PATH;
    std::memcpy(report.name, request->pattern, length);
    report.name[length] = '\0';
    report.nameLength = static_cast<std::int32_t>(length);
    Notify(&report, KQ_NOTE_ADD_DONE, added);
}

// A walk that lost directories or files to the heap or to a directory
// listing that failed would add only some of what matches.
void FailLostWalk(ArchiveRun &run, bool lostToHeap, bool lostToListing) {
    if (lostToHeap) FailAddition(run, KQ_ERR_NO_MEMORY);
    if (lostToListing) FailAddition(run, KQ_ERR_SHORT_READ);
}

void RunAddRequest(ArchiveRun &run, const PendingOperation *request) {
    if (BuildSearchList(request->pattern, archiveState.subdirectories) == KQ_ERR_NO_MEMORY)
        FailAddition(run, KQ_ERR_NO_MEMORY);
    FailLostWalk(run, FinderRanOutOfMemory(), FinderListingFailed());
    std::uint32_t added = 0;
    FullPath base = {};
    bool hasBase = false;
    while (!run.stop) {
        if (DiscardingCancel()) {
            run.stop = true;
            break;
        }
        // With workers the finder runs a few paths ahead; what it had lost
        // is told as of each path, as without them.
        FoundFile found = NextFound(run.workers);
        FailLostWalk(run, found.lostToHeap, found.lostToListing);
        if (found.path == nullptr || run.stop) break;
        AddOneFile(run, found, base, hasBase, added);
    }
    EndWalk(run.workers);
    NotifyAddDone(request, added);
    // An add request marks the archive as changed even when it added
    // nothing; an update that added nothing leaves it as it was, not even
    // rewritten (a later request of the run may still change it).
    if (archiveState.updateOnly == 0 || added > 0) {
        run.rebuild = true;
        archiveState.archiveModified = 1;
    }
    ClearSearchList();
}

}  // namespace

bool NamesArchiveOrWorkFile(const char *path) {
    const char *namePart = FileNamePart(path);
    const char *archiveName = archiveState.archiveName;
    const char *workName = archiveState.workName;
    bool nameMatches =
        (archiveName != nullptr && EqualNoCase(namePart, FileNamePart(archiveName))) ||
        (workName != nullptr && EqualNoCase(namePart, FileNamePart(workName)));
    if (!nameMatches) return false;
    // A full path that the host cannot make counts as different.
    FullPath full;
    if (!FullPathInto(path, full)) return false;
    return SameFile(full, archiveName) || SameFile(full, workName);
}

bool DiscardingCancel() {
    return archiveGuard.discardOnCancel && libraryState.cancelNoted != 0;
}

void RunAdditionPass(ArchiveRun &run) {
    bool adds = false;
    for (const PendingOperation *request = archiveState.queueHead; request != nullptr;
         request = request->next)
        adds = adds || request->operation == kOperationAdd;
    // An update passes over most files and a store compresses none: workers
    // would compress ahead files that are never added.
    if (adds && archiveState.updateOnly == 0 && archiveState.storeOnly == 0)
        run.workers = StartAddWorkers();
    for (PendingOperation *request = archiveState.queueHead;
         request != nullptr && run.failure == KQ_OK && !DiscardingCancel();
         request = request->next) {
        if (request->operation == kOperationDelete) {
            run.rebuild = true;
        } else if (request->operation == kOperationAdd) {
            RunAddRequest(run, request);
        }
    }
    StopAddWorkers(run.workers);
    run.workers = nullptr;
    NameIndexClear(run.members);
}

}  // namespace kq
