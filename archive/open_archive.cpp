// open_archive.cpp -- opening the one archive, queueing its requests, and closing it
#include <cstring>

#include "archive/archive_guard.h"
#include "archive/archive_name.h"
#include "archive/archive_run.h"
#include "archive/archive_state.h"
#include "archive/header_search.h"
#include "core/heap.h"
#include "core/host.h"
#include "core/library_state.h"
#include "core/result_code.h"
#include "core/stream_table.h"
#include "member/chunk_copy.h"
#include "util/paths.h"
#include "util/pattern.h"

namespace kq {

ArchiveState archiveState;

namespace {

constexpr std::uint32_t kCopyBufferSize = 4096;
constexpr std::int32_t kOpenRead = KQ_OPEN_READ;

void CloseIfValid(std::int32_t &handle) {
    if (ValidHandle(handle)) kqCloseFile(handle);
    handle = -1;
}

// Leaves the library as kqCloseArchive does, without touching files.
void ReleaseOpenArchive() {
    HeapRelease(archiveState.workName);
    archiveState.workName = nullptr;
    HeapRelease(archiveState.archiveName);
    archiveState.archiveName = nullptr;
    archiveState.archiveHandle = -1;
    archiveState.workHandle = -1;
    archiveState.extractOnly = 0;
    archiveState.subdirectories = 0;
    archiveState.matchPaths = 0;
    libraryState.shellPatterns = 0;
    archiveState.updateOnly = 0;
    archiveState.storeOnly = 0;
    archiveState.askAdditions = 0;
    archiveState.archiveModified = 0;
    archiveState.processed = 0;
    ReleaseArchiveGuard();
    // Closing no archive leaves buffer mode on.
    if (InMode(kModeArchive)) libraryState.mode = kModeIdle;
}

// Removes the archive when it is empty and still the very file that was
// opened: never a file another process has put at its name since.  Called
// while the update lock is still held.
void RemoveEmptyArchive(const char *name) {
    if (StillTheArchive(name) && FileSizeByName(name) == 0) RemoveFile(name);
}

// A failed open removes an archive file that it created itself and that is
// still empty, as closing would.
void RemoveCreatedArchive(const char *name) {
    if (archiveGuard.created) RemoveEmptyArchive(name);
}

void FreeQueue() {
    PendingOperation *record = archiveState.queueHead;
    while (record != nullptr) {
        PendingOperation *next = record->next;
        HeapRelease(record->pattern);
        HeapRelease(record->destination);
        HeapRelease(record);
        record = next;
    }
    archiveState.queueHead = nullptr;
}

std::int16_t QueueRequest(const char *pattern, const char *destination, std::int32_t operation) {
    auto *record = static_cast<PendingOperation *>(HeapAllocateZeroed(sizeof(PendingOperation)));
    if (record == nullptr) return KQ_ERR_NO_MEMORY;
    record->pattern = HeapCopyString(pattern);
    if (record->pattern == nullptr) {
        HeapRelease(record);
        return KQ_ERR_NO_MEMORY;
    }
    if (destination != nullptr) {
        std::size_t length = std::strlen(destination);
        record->destination = static_cast<char *>(HeapAllocate(length + 2));
        if (record->destination == nullptr) {
            HeapRelease(record->pattern);
            HeapRelease(record);
            return KQ_ERR_NO_MEMORY;
        }
        std::memcpy(record->destination, destination, length + 1);
        if (length > 0 && !EndsDirectoryPart(destination[length - 1])) {
            record->destination[length] = '\\';
            record->destination[length + 1] = '\0';
        }
    }
    record->operation = operation;
    PendingOperation **tail = &archiveState.queueHead;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = record;
    return KQ_OK;
}

void NotifyArchive(std::int32_t code) {
    if (!HasProgressCallback()) return;
    MemberBlock block{};
    Notify(&block, code, 0);
}

// Makes the rename of the work file durable: the directory entry is forced
// to the disk as well.
void SyncArchiveDirectory(const char *archiveName) {
    char directory[kMaxFullPath + 1];
    std::size_t length = static_cast<std::size_t>(FileNamePart(archiveName) - archiveName);
    if (length > kMaxFullPath) return;
    std::memcpy(directory, archiveName, length);
    directory[length] = '\0';
    host::SyncDirectory(length > 0 ? directory : ".");
}

// Puts a finished work file in the archive's place.  The work file is on
// the disk before the rename, and the rename replaces the archive in one
// step, so at every moment either the old or the new archive exists whole.
// Returns 0; KQ_ERR_WORK_FILE when the work file is incomplete (it is then
// removed and the archive untouched) or when the rename failed.  A failed
// rename leaves the old archive whole where it still stands as a file (a
// read-only archive, one another program holds): the work file, only the
// failed update, is removed.  Where no file stands under the archive's name
// any more, the work file is the only copy and survives (keepWork).
std::int16_t ReplaceArchive(bool workFileSound, bool &keepWork) {
    const char *archiveName = archiveGuard.commitName;
    const char *workName = archiveState.workName;
    if (!workFileSound || archiveName == nullptr || workName == nullptr) return KQ_ERR_WORK_FILE;
    // Another program replaced or changed the archive since this run read
    // it: putting the work file in its place would undo that update.
    if (!ArchiveUnchanged(archiveState.archiveName)) return KQ_ERR_ARCHIVE_IN_USE;
    if (!RenameFile(workName, archiveName)) {
        host::FileStatus status;
        keepWork =
            !host::GetFileStatus(archiveName, &status) || (status.mode & host::kModeDirectory) != 0;
        return KQ_ERR_WORK_FILE;
    }
    SyncArchiveDirectory(archiveName);
    return KQ_OK;
}

// Flushes the work file and checks that the disk holds every byte written;
// a write that failed on the way (a full disk) shows as a shorter file.
bool FinishWorkFile() {
    std::int32_t handle = archiveState.workHandle;
    if (!ValidHandle(handle) || archiveState.workName == nullptr) return false;
    std::int64_t expected = StreamTell(handle);
    bool synced = SyncFile(handle);
    kqCloseFile(handle);
    archiveState.workHandle = -1;
    return synced && expected >= 0 && FileSizeByName(archiveState.workName) == expected;
}

}  // namespace

std::int16_t CopyLeadingData(std::int32_t source, std::int32_t target, std::int32_t count) {
    if (!ValidHandle(source) || !ValidHandle(target)) return KQ_ERR_BAD_HANDLE;
    ChunkBuffer buffer = TakeChunkBuffer(kCopyBufferSize);
    if (buffer.bytes == nullptr) return KQ_ERR_NO_MEMORY;
    MemberBlock block{};
    block.inputHandle = source;
    block.outputHandle = target;
    block.compressedSize = static_cast<std::uint32_t>(count);
    Notify(&block, KQ_NOTE_COPYING, 0);
    // The count is what the header search found ahead of the first header:
    // a read that brings less is copied and the rest asked for, and only the
    // end of the source ends the copy early.
    ChunkCopied copied = CopyChunks({.member = &block,
                                     .source = source,
                                     .target = target,
                                     .count = count > 0 ? static_cast<std::uint32_t>(count) : 0,
                                     .buffer = buffer,
                                     .shortRead = ShortRead::kAsksForRest,
                                     .stopsOnCancel = true,
                                     .note = KQ_NOTE_COPYING});
    ReleaseChunkBuffer(buffer);
    // The pass that finds nothing more to copy (or fails) is reported too,
    // so even an empty copy tells the application twice.
    if (block.cancel != KQ_CANCEL) Notify(&block, KQ_NOTE_COPYING, copied.done);
    if (block.cancel == KQ_CANCEL) return KQ_ERR_CANCELLED;
    return copied.done != static_cast<std::uint32_t>(count) ? KQ_ERR_FAILED : KQ_OK;
}

std::int32_t CreateWorkFile(const char *directory, char **name, host::Directory *held,
                            const host::FileKeep *like) {
    for (std::int32_t attempt = 0; attempt < kWorkFileAttempts; ++attempt) {
        bool refused = false;
        char *candidate = MakeWorkName(directory, "KQ", &refused);
        if (candidate == nullptr) return refused ? KQ_ERR_NO_MEMORY : KQ_ERR_WORK_FILE;
        const char *leaf = FileNamePart(candidate);
        std::int32_t handle = held != nullptr ? OpenFileExclusiveIn(held, leaf, candidate)
                                              : OpenFileExclusive(candidate, like);
        if (handle >= 0) {
            *name = candidate;
            return handle;
        }
        if (handle == KQ_ERR_NO_HANDLES || handle == KQ_ERR_NO_MEMORY) {
            // The file was made but could not be entered: it is ours to remove,
            // and another name would not fare better.
            if (held != nullptr)
                RemoveFileAt(held, leaf);
            else
                RemoveFile(candidate);
            HeapRelease(candidate);
            return handle;
        }
        // The name was taken since the probe (or cannot be created): try the
        // next one rather than touching another process's file.
        HeapRelease(candidate);
    }
    return KQ_ERR_WORK_FILE;
}

}  // namespace kq

using namespace kq;

extern "C" {

KQ_EXPORT int16_t KQ_API kqOpenArchive(const char *name, int32_t flags) {
    if (name == nullptr) return KQ_ERR_INVALID_ARG;
    // Also after the run, until kqCloseArchive.
    if (!InMode(kModeIdle)) return KQ_ERR_BUSY;

    char *archiveName = ArchiveFileName(name);
    if (archiveName == nullptr) return KQ_ERR_NO_MEMORY;
    if (std::strlen(archiveName) > static_cast<std::size_t>(kMaxDirectoryPart)) {
        HeapRelease(archiveName);
        return KQ_ERR_BAD_NAME;
    }
    bool extractOnly = (flags & KQ_ARCHIVE_EXTRACT_ONLY) != 0;
    std::int32_t leading = 0;
    // An update searches the file it holds locked, below.
    if (extractOnly && !EndsWithArchiveExtension(archiveName)) {
        // Within the search limit of the start, so it fits the 32-bit count.
        auto found = static_cast<std::int32_t>(FindFirstHeader(archiveName, -1));
        if (found < 0 && found != KQ_ERR_NO_FILE) {
            HeapRelease(archiveName);
            return static_cast<std::int16_t>(found);
        }
        leading = found > 0 ? found : 0;
    }

    archiveState.subdirectories = (flags & KQ_ARCHIVE_SUBDIRECTORIES) != 0 ? 1 : 0;
    archiveState.extractOnly = extractOnly ? 1 : 0;
    archiveState.matchPaths = (flags & KQ_ARCHIVE_MATCH_PATHS) != 0 ? 1 : 0;
    libraryState.shellPatterns = (flags & KQ_ARCHIVE_SHELL_PATTERNS) != 0 ? 1 : 0;
    archiveState.updateOnly = (flags & KQ_ARCHIVE_UPDATE) != 0 ? 1 : 0;
    archiveState.storeOnly = (flags & KQ_ARCHIVE_STORE) != 0 ? 1 : 0;
    archiveState.askAdditions = (flags & KQ_ARCHIVE_ASK_ADDITIONS) != 0 ? 1 : 0;
    archiveState.archiveName = archiveName;
    archiveGuard.discardOnCancel = (flags & KQ_ARCHIVE_DISCARD_ON_CANCEL) != 0;
    std::int32_t handle =
        extractOnly ? kqOpenFile(archiveName, kOpenRead) : OpenArchiveForUpdate(archiveName);
    if (handle < 0) {
        ReleaseOpenArchive();
        if (extractOnly) return NoMemoryOr(handle, KQ_ERR_BAD_HANDLE);
        return static_cast<std::int16_t>(handle);
    }
    archiveState.archiveHandle = handle;
    archiveState.archiveModified = 0;
    archiveState.queueHead = nullptr;
    if (extractOnly) {
        NoteArchive(handle);
        libraryState.mode = kModeArchive;
        NotifyArchive(KQ_NOTE_ARCHIVE_OPENED);
        return KQ_OK;
    }

    // The failures below close the archive (and its lock) only after an
    // archive this open created has been removed again, where the host can.
    auto fail = [&](std::int16_t result) {
        if (archiveState.workName != nullptr) {
            CloseIfValid(archiveState.workHandle);
            RemoveOwnWorkFile(archiveState.workName);
        }
        if (!host::ReplacesHeldFiles()) CloseIfValid(archiveState.archiveHandle);
        RemoveCreatedArchive(archiveName);
        CloseIfValid(archiveState.archiveHandle);
        ReleaseOpenArchive();
        return result;
    };
    if (!EndsWithArchiveExtension(archiveName) && !archiveGuard.created) {
        // Within the search limit of the start, so it fits the 32-bit count.
        auto found = static_cast<std::int32_t>(FindFirstHeader(nullptr, handle));
        if (found < 0) return fail(static_cast<std::int16_t>(found));
        leading = found;
    }
    // The work file goes into the directory part of the name as passed, or,
    // when the name is a symbolic link, beside the file it leads to: the
    // work file takes that file's place, and the link stays.
    archiveGuard.commitName = CommitNameFor(archiveName);
    char *directory = HeapCopyString(archiveGuard.commitName != nullptr &&
                                             std::strcmp(archiveGuard.commitName, archiveName) != 0
                                         ? archiveGuard.commitName
                                         : name);
    if (archiveGuard.commitName == nullptr || directory == nullptr) {
        HeapRelease(directory);
        return fail(KQ_ERR_NO_MEMORY);
    }
    CutToDirectory(directory);
    // The work file is made with the archive's permission bits and owner,
    // so that the archive keeps them when the work file takes its place.
    host::FileKeep keep;
    host::Stream *archiveStream = HostStream(handle);
    if (archiveStream == nullptr || !host::StreamKeep(archiveStream, &keep)) keep = {};
    char *workName = nullptr;
    std::int32_t work = CreateWorkFile(directory, &workName, nullptr, &keep);
    HeapRelease(directory);
    if (work < 0) return fail(NoMemoryOr(work, KQ_ERR_WORK_FILE));
    archiveState.workHandle = work;
    archiveState.workName = workName;
    NoteWorkFile(work);
    std::int16_t copied = CopyLeadingData(handle, work, leading);
    if (copied < 0) return fail(copied);
    libraryState.mode = kModeArchive;
    NotifyArchive(KQ_NOTE_ARCHIVE_OPENED);
    return KQ_OK;
}

KQ_EXPORT int16_t KQ_API kqAdd(const char *pattern) {
    if (!TakesRequests()) return KQ_ERR_NOT_ARCHIVE;
    if (pattern == nullptr || !CheckPattern(pattern)) return KQ_ERR_INVALID_ARG;
    return QueueRequest(pattern, nullptr, kOperationAdd);
}

KQ_EXPORT int16_t KQ_API kqDelete(const char *pattern) {
    if (pattern == nullptr) return KQ_ERR_INVALID_ARG;
    if (!TakesRequests()) return KQ_ERR_NOT_ARCHIVE;
    if (!CheckPattern(pattern)) return KQ_ERR_INVALID_ARG;
    return QueueRequest(pattern, nullptr, kOperationDelete);
}

KQ_EXPORT int16_t KQ_API kqExtract(const char *pattern, const char *destination) {
    if (pattern == nullptr || destination == nullptr) return KQ_ERR_INVALID_ARG;
    if (!TakesRequests()) return KQ_ERR_NOT_ARCHIVE;
    if (!CheckPattern(pattern)) return KQ_ERR_INVALID_ARG;
    return QueueRequest(pattern, destination, kOperationExtract);
}

KQ_EXPORT int16_t KQ_API kqCloseArchive(void) {
    std::int16_t result = KQ_OK;
    bool workFileSound = false;
    if (archiveState.archiveModified != 0) workFileSound = FinishWorkFile();
    CloseIfValid(archiveState.workHandle);

    // The archive stays open until the work file has taken its place, so
    // that its update lock keeps other updaters out until then.  Where the
    // host cannot replace a file held open, an updater that takes the lock
    // in between finds the archive replaced at its own commit and says so.
    if (!host::ReplacesHeldFiles()) CloseIfValid(archiveState.archiveHandle);
    bool keepWork = false;
    bool renamed = false;
    if (archiveState.archiveModified != 0) {
        result = ReplaceArchive(workFileSound, keepWork);
        renamed = result == KQ_OK;
    }
    // An archive that was created and never received a member is removed.
    // A read-only open creates nothing, so it deletes nothing either.
    if (archiveState.extractOnly == 0 && !renamed && archiveState.archiveName != nullptr)
        RemoveEmptyArchive(archiveState.archiveName);
    CloseIfValid(archiveState.archiveHandle);
    // A work file that took the archive's place is never removed by its old
    // name: another run may have made a file of that name since.
    if (archiveState.workName != nullptr && !renamed && !keepWork)
        RemoveOwnWorkFile(archiveState.workName);

    FreeQueue();
    ReleaseOpenArchive();
    NotifyArchive(KQ_NOTE_ARCHIVE_CLOSED);
    return result;
}

}  // extern "C"
