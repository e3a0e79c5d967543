// process_archive.cpp -- kqProcessArchive: the addition pass, the member pass and the run's end
#include <cstring>

#include "archive/archive_run.h"
#include "archive/extract_workers.h"
#include "archive/header_search.h"
#include "core/heap.h"
#include "core/library_state.h"
#include "core/stream_table.h"
#include "member/member_codec.h"
#include "member/password.h"
#include "util/paths.h"
#include "util/pattern.h"

namespace kq {

namespace {

// Matches the whole member name against a pattern that names directories,
// both folded by the library's one rule for member names (FoldNameChar).
// The fold is made in the request's own copy of the pattern (it changes
// nothing a second time, like the matcher's own "*.*" rewrite); the name is
// folded into a copy, as the block's name must stay as stored.
bool WholeNameMatches(char *pattern, const char *memberName) {
    for (char *p = pattern; *p != '\0'; ++p)
        *p = FoldNameChar(*p);
    char name[KQ_NAME_SIZE];
    std::size_t length = 0;
    for (; memberName[length] != '\0' && length + 1 < sizeof name; ++length)
        name[length] = FoldNameChar(memberName[length]);
    name[length] = '\0';
    return MatchPattern(pattern, name);
}

// Whether request claims the member: by default only the file-name part of
// the pattern counts, so its directory part never restricts the claim.
// Under KQ_ARCHIVE_MATCH_PATHS a delete or extract pattern with a directory
// part selects by the whole stored name instead.  Additions keep the
// file-name rule: their stored names are relative to where the files were
// found, not to the pattern, and a replaced member is told by the added
// file's stored name anyway.
bool RequestMatches(const ArchiveRun &run, PendingOperation *request, const MemberBlock *block) {
    const char *memberName = block->name;
    char *pattern = request->pattern + (StoredNameStart(request->pattern) - request->pattern);
    char *namePattern = FileNamePart(pattern);
    if (libraryState.shellPatterns != 0 && request->operation != kOperationAdd) {
        // A pattern with a directory part selects by the whole stored name,
        // one without by the file-name part, whether or not the run keeps
        // directories.
        if (namePattern != pattern) return MatchGlob(pattern, memberName, HostFoldsNameCase());
        return MatchGlob(namePattern, FileNamePart(memberName), HostFoldsNameCase());
    }
    if (archiveState.matchPaths != 0 && namePattern != pattern &&
        request->operation != kOperationAdd)
        return WholeNameMatches(pattern, memberName);
    const char *name = archiveState.subdirectories != 0 ? FileNamePart(memberName) : memberName;
    if (MatchPattern(namePattern, name)) return true;
    if (request->operation != kOperationAdd || NameHoldsNul(block)) return false;
    // The replacement test compares member names by the library's one rule,
    // so adding A.TXT announced that it replaces the member a.txt: an add
    // request also claims the member that a file it matches replaces, and
    // the member is left out, as announced.
    const char *replacing = NameIndexFind(run.added, memberName);
    if (replacing == nullptr) return false;
    return MatchPattern(namePattern,
                        archiveState.subdirectories != 0 ? FileNamePart(replacing) : replacing);
}

bool AllSettled() {
    for (const PendingOperation *request = archiveState.queueHead; request != nullptr;
         request = request->next) {
        if (request->operation != kOperationSettled) return false;
    }
    return true;
}

bool IsLiteral(const char *pattern) {
    return std::strpbrk(pattern, "*?[") == nullptr;
}

// A header that cannot be read where the archive's data ends is an archive
// without an end header, not a damaged one.
bool AtArchiveEnd(std::int64_t headerAt) {
    std::int64_t end = StreamSeek(archiveState.archiveHandle, 0, 2);
    return headerAt >= 0 && end == headerAt;
}

// Deletes the member unless it is enciphered under another password, in
// which case it is kept (skip is then cleared).  0, or a negative code when
// it had to be kept and could not be copied.
std::int16_t DeleteMember(ArchiveRun &run, bool &skip) {
    MemberBlock *block = run.block;
    if (!PasswordFits(block)) {
        Notify(block, KQ_NOTE_PASSWORD_NEEDED, 0);
        if (!PasswordFits(block)) {
            Notify(block, KQ_NOTE_BAD_PASSWORD, 0);
            skip = false;
            return KeepMember(run);
        }
    }
    Notify(block, KQ_NOTE_DELETED, 0);
    archiveState.archiveModified = 1;
    return KQ_OK;
}

// Handles one member whose header is in the run's block.  0 to go on; a
// negative code ends the member pass.
std::int16_t HandleMember(ArchiveRun &run, bool &expansionFailed) {
    MemberBlock *block = run.block;
    PendingOperation *request = ClaimingRequest(run, block);
    bool skip = true;
    std::int16_t result = KQ_OK;
    if (request == nullptr) {
        if (run.rebuild) {
            skip = false;
            result = KeepMember(run);
        }
    } else if (request->operation == kOperationDelete) {
        if (archiveState.extractOnly == 0) result = DeleteMember(run, skip);
    } else if (request->operation == kOperationAdd) {
        // Replaced only by a file of the same name that this run added; a
        // member for which no such file was added stays, and so does one
        // whose name holds a NUL (no file was called that).
        if (run.rebuild && (NameHoldsNul(block) || !NameIndexContains(run.added, block->name))) {
            skip = false;
            result = KeepMember(run);
        }
    } else if (request->operation == kOperationExtract) {
        result = ExtractMember(run, request, skip);
        if (result == KQ_ERR_FAILED) {
            expansionFailed = true;
            return result;
        }
        // Under shell patterns a literal name extracts every member it
        // names, as a delete request deletes them all.
        if (libraryState.shellPatterns == 0 && IsLiteral(request->pattern)) {
            request->operation = kOperationSettled;
            if (!run.stop && AllSettled()) run.stop = true;
        }
    }
    if (result < 0) return result;
    if (skip && kqSkipFile(block) != 0) return KQ_ERR_FAILED;
    if (DiscardingCancel()) run.stop = true;
    if (block->cancel != 0) {
        run.stop = true;
        if (block->cancel != KQ_CANCEL && block->cancel != kCancelStopped)
            block->cancel = kCancelStopped;
    }
    return KQ_OK;
}

// Reads the old archive's members in their stored order.  Returns 0, or a
// negative code when the pass could not complete.
std::int16_t RunMemberPass(ArchiveRun &run, bool &expansionFailed) {
    MemberBlock *block = run.block;
    std::int32_t archive = archiveState.archiveHandle;
    block->inputHandle = archive;
    std::int64_t first = FindFirstHeader(nullptr, archive);
    // Without the search the first header is not known: reading at offset 0
    // would take leading data for a damaged header.
    if (first == KQ_ERR_NO_MEMORY) return KQ_ERR_NO_MEMORY;
    StreamSeek(archive, first > 0 ? first : 0, 0);
    run.stop = false;
    for (;;) {
        std::int64_t headerAt = StreamTell(archive);
        ReadAhead(run.extractors, run, headerAt);
        std::int16_t read = kqReadHeader(block);
        if (read < 0) {
            if (read == KQ_ERR_END_OF_ARCHIVE || AtArchiveEnd(headerAt)) {
                run.memberPassComplete = true;
                return KQ_OK;
            }
            // A damaged header: the members behind it cannot be reached.
            return KQ_ERR_FAILED;
        }
        std::int16_t handled = HandleMember(run, expansionFailed);
        // Memory, handles and a work file that refused bytes (a full disk)
        // are told apart: the caller can free some and run again.
        if (handled == KQ_ERR_NO_MEMORY || handled == KQ_ERR_NO_HANDLES ||
            handled == KQ_ERR_SHORT_WRITE)
            return handled;
        if (handled < 0) return KQ_ERR_FAILED;
        if (run.stop) return KQ_OK;
    }
}

std::int16_t WriteEndHeader(MemberBlock *block) {
    block->outputHandle = archiveState.workHandle;
    block->name[0] = '\0';
    block->nameLength = 0;
    return kqWriteHeader(block);
}

void EndRun(ArchiveRun &run) {
    ReleaseTargetDirectory(run);
    NameIndexClear(run.members);
    NameIndexClear(run.added);
    archiveState.processed = 1;
    Notify(run.block, KQ_NOTE_RUN_END, 0);
    HeapRelease(run.block);
    run.block = nullptr;
}

}  // namespace

// The first request in queue order, not yet settled, that claims the member.
PendingOperation *ClaimingRequest(const ArchiveRun &run, const MemberBlock *block) {
    for (PendingOperation *request = archiveState.queueHead; request != nullptr;
         request = request->next) {
        if (request->operation == kOperationSettled) continue;
        if (RequestMatches(run, request, block)) return request;
    }
    return nullptr;
}

std::int16_t KeepMember(ArchiveRun &run) {
    MemberBlock *block = run.block;
    block->outputHandle = archiveState.workHandle;
    return CopyMemberAsRead(archiveState.archiveHandle, archiveState.workHandle, block);
}

}  // namespace kq

using namespace kq;

extern "C" {

KQ_EXPORT int16_t KQ_API kqProcessArchive(void) {
    if (!TakesRequests()) return KQ_ERR_NOT_ARCHIVE;
    if (!ValidHandle(archiveState.archiveHandle)) return KQ_ERR_BAD_HANDLE;
    if (archiveState.extractOnly == 0 && !ValidHandle(archiveState.workHandle))
        return KQ_ERR_WORK_FILE;
    ArchiveRun run;
    run.block = static_cast<MemberBlock *>(HeapAllocateZeroed(sizeof(MemberBlock)));
    if (run.block == nullptr) return KQ_ERR_NO_MEMORY;
    MemberBlock *block = run.block;

    Notify(block, KQ_NOTE_RUN_START, 0);
    block->cancel = 0;
    libraryState.cancelNoted = 0;
    if (archiveState.extractOnly == 0) RunAdditionPass(run);
    if (run.failure != KQ_OK) {
        // An addition failed other than by the application's cancel: the
        // archive stays as it was (the work file is discarded on closing),
        // so that the caller can make room and run again.
        archiveState.archiveModified = 0;
        std::int16_t failure = run.failure;
        EndRun(run);
        return failure;
    }

    bool expansionFailed = false;
    if (archiveState.extractOnly != 0 && !DiscardingCancel())
        run.extractors = StartExtractWorkers();
    std::int16_t result = DiscardingCancel() ? KQ_OK : RunMemberPass(run, expansionFailed);
    StopExtractWorkers(run.extractors);
    run.extractors = nullptr;
    // A run whose member pass could not read the archive to its end would
    // lose the members it did not reach: the archive is then left as it was
    // (the work file is discarded on closing).  The same holds for a work
    // file that holds a failed addition.
    if ((run.rebuild && !run.memberPassComplete) || run.workFileDamaged)
        archiveState.archiveModified = 0;
    if (run.workFileDamaged && result == KQ_OK) result = KQ_ERR_WORK_FILE;
    if (expansionFailed) {
        EndRun(run);
        return DiscardingCancel() ? KQ_ERR_CANCELLED : KQ_ERR_FAILED;
    }
    if (block->cancel == KQ_CANCEL || block->cancel == kCancelStopped)
        Notify(block, block->cancel, 0);
    if (archiveState.archiveModified != 0 && WriteEndHeader(block) < 0) {
        archiveState.archiveModified = 0;
        if (result == KQ_OK) result = KQ_ERR_WORK_FILE;
    }
    EndRun(run);
    // A cancel up to the run's last notification still discards it.
    if (DiscardingCancel()) {
        archiveState.archiveModified = 0;
        return KQ_ERR_CANCELLED;
    }
    return result;
}

}  // extern "C"
