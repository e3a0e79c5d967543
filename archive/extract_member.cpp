// extract_member.cpp -- extracting one member of an archive run to its target on disk
#include <cstring>

#include "archive/archive_run.h"
#include "archive/extract_workers.h"
#include "core/heap.h"
#include "core/host.h"
#include "core/library_state.h"
#include "core/result_code.h"
#include "core/stream_table.h"
#include "member/member_codec.h"
#include "member/password.h"
#include "util/paths.h"

namespace kq {

namespace {

bool IsDotDot(const char *component, std::size_t length) {
    return length == 2 && component[0] == '.' && component[1] == '.';
}

// Whether the part of a member name that is appended to the destination
// stays inside it: not absolute, no drive (where the host has drives: "c:x"
// elsewhere is an ordinary name, stored as such), no ".." component, and
// naming a file rather than a directory.
bool StaysInDestination(const char *tail) {
    if (tail[0] == '\0' || IsSeparator(tail[0])) return false;
    // A colon anywhere on a host with drives names a drive (C:x), or an
    // alternate data stream of the file before it (a:b writes a stream of a).
    if (host::HasDriveLetters() && std::strchr(tail, ':') != nullptr) return false;
    const char *component = tail;
    for (const char *c = tail;; ++c) {
        if (*c == '\0' || IsSeparator(*c)) {
            std::size_t length = static_cast<std::size_t>(c - component);
            if (IsDotDot(component, length)) return false;
            if (*c == '\0') return length > 0 && !(length == 1 && component[0] == '.');
            component = c + 1;
        }
    }
}

// Whether a directory on the way from the destination to the target is a
// symbolic link, through which the file would land elsewhere.  Asked here so
// that the member is reported as unsafe; a link swapped in afterwards is
// refused by the directory handles that extraction opens.  The first
// component missing ends the test: nothing below it stands yet.
bool PassesThroughLink(const char *target, std::size_t destinationLength) {
    char partial[KQ_NAME_SIZE];
    for (std::size_t i = destinationLength; target[i] != '\0'; ++i) {
        if (!IsSeparator(target[i])) continue;
        std::memcpy(partial, target, i);
        partial[i] = '\0';
        bool missing = false;
        if (host::IsSymbolicLink(partial, &missing)) return true;
        if (missing) return false;
    }
    return false;
}

bool MayReplace(MemberBlock *block) {
    const char *target = block->name;
    if (kqFileExists(target) == 0) return true;
    if (IsWritableFile(target)) {
        kqCallback overwrite = libraryState.overwriteCallback;
        return overwrite == nullptr || overwrite(block, 0, 0) != 0;
    }
    Notify(block, KQ_NOTE_READ_ONLY, 0);
    if (IsWritableFile(target)) return true;
    Notify(block, KQ_NOTE_READ_ONLY, 1);
    return false;
}

bool PasswordAccepted(MemberBlock *block) {
    if (PasswordFits(block)) return true;
    Notify(block, KQ_NOTE_PASSWORD_NEEDED, 0);
    if (PasswordFits(block)) return true;
    Notify(block, KQ_NOTE_BAD_PASSWORD, 0);
    return false;
}

// Where a target goes: the destination, named as the caller gave it, the
// directories below it that the member's name adds, and the file's name.
struct TargetParts {
    char destination[KQ_NAME_SIZE];
    char below[KQ_NAME_SIZE];
    char directory[KQ_NAME_SIZE];  // the whole directory part, for the work name
    const char *file;
};

// False when the file name would start inside the destination, which a
// destination ending in a separator (as queued requests do) never lets
// happen.
bool SplitTarget(const char *target, std::size_t destinationLength, TargetParts &parts) {
    parts.file = FileNamePart(target);
    std::size_t directoryLength = static_cast<std::size_t>(parts.file - target);
    if (directoryLength < destinationLength) return false;
    std::memcpy(parts.destination, target, destinationLength);
    parts.destination[destinationLength] = '\0';
    std::memcpy(parts.below, target + destinationLength, directoryLength - destinationLength);
    parts.below[directoryLength - destinationLength] = '\0';
    std::memcpy(parts.directory, target, directoryLength);
    parts.directory[directoryLength] = '\0';
    return true;
}

// The handle of the directory the target goes into: the one held from the
// member before when it names the same directory still (a directory put in
// its place since is opened afresh), else opened now.  Null when it cannot be
// reached; refused tells whether the heap refused the handle.
host::Directory *TargetDirectory(ArchiveRun &run, const TargetParts &parts, bool &reused,
                                 bool &refused) {
    HeldTargetDirectory &held = run.target;
    reused = held.handle != nullptr && std::strcmp(held.destination, parts.destination) == 0 &&
             std::strcmp(held.below, parts.below) == 0 &&
             host::HoldsDirectoryAt(held.handle, parts.directory);
    if (reused) {
        ShareDirectory(run.extractors, held.handle, held.destination, held.below);
        return held.handle;
    }
    ReleaseTargetDirectory(run);
    // The destination itself is the caller's and is made by name; only what
    // the archive adds below it is untrusted.
    MakeOutputDirectories(parts.destination);
    host::Directory *opened =
        host::OpenDirectoryBeneath(parts.destination, parts.below, true, &refused);
    if (opened == nullptr) return nullptr;
    held.handle = opened;
    std::memcpy(held.destination, parts.destination, sizeof held.destination);
    std::memcpy(held.below, parts.below, sizeof held.below);
    held.space = {};
    held.kept = host::HoldsDirectoryAt(opened, parts.directory);
    // Workers write ahead only into a directory that stays held.
    if (held.kept) ShareDirectory(run.extractors, opened, held.destination, held.below);
    return opened;
}

// The temporary file beside the target, in held, the directory held for
// it (reused: from a member before); a held directory that no longer takes
// files (removed since) is opened afresh once.  Returns its handle and
// name, or a negative code.
std::int32_t CreateTemporary(ArchiveRun &run, const TargetParts &parts, char **temporary,
                             host::Directory *held, bool reused) {
    std::int32_t output = CreateWorkFile(parts.directory, temporary, held);
    if (output >= 0 || !reused || output == KQ_ERR_NO_MEMORY || output == KQ_ERR_NO_HANDLES)
        return output;
    ReleaseTargetDirectory(run);
    bool refused = false;
    held = TargetDirectory(run, parts, reused, refused);
    if (held == nullptr) return refused ? KQ_ERR_NO_MEMORY : KQ_ERR_FAILED;
    return CreateWorkFile(parts.directory, temporary, held);
}

// The member's file that a worker wrote ahead, while the member may still
// go into a temporary file of its own instead.
struct AheadFile {
    ArchiveRun *run;
    const TargetParts *parts;
    host::Directory *held;
    const char *name;  // the written file, or null once given up
    char *temporary;   // the replacement's name (heap), once made
    std::int32_t made;
};

std::int32_t ReplaceAheadFile(void *context) {
    auto &ahead = *static_cast<AheadFile *>(context);
    RemoveFileAt(ahead.held, FileNamePart(ahead.name));
    ahead.name = nullptr;
    ahead.made = CreateTemporary(*ahead.run, *ahead.parts, &ahead.temporary, ahead.held, true);
    return ahead.made;
}

// Expands the member into a new file beside the target and then renames it
// over the target in one step, so that a failed expansion never harms an
// existing file.  Everything below the destination is reached through one
// directory handle opened component by component without following links:
// a directory swapped for a link while the member is written cannot send
// the file elsewhere.  A file that a worker wrote ahead for the member, in
// the same held directory, is that new file, unless the member must be
// expanded here after all.  dataAt is where the member's stored bytes
// start; expanded tells whether they were read.
// Returns 0; KQ_ERR_NO_MEMORY when the heap refused the directory handle,
// the temporary file or the expansion; KQ_ERR_NO_HANDLES when no stream
// handle was free for the temporary file; KQ_ERR_FAILED when the expansion
// failed otherwise.
std::int16_t ExpandToTarget(ArchiveRun &run, std::size_t destinationLength, std::int64_t dataAt,
                            bool &expanded) {
    MemberBlock *block = run.block;
    TargetParts parts;
    if (!SplitTarget(block->name, destinationLength, parts)) return KQ_OK;
    bool reused = false;
    bool refused = false;
    host::Directory *held = TargetDirectory(run, parts, reused, refused);
    // A directory that cannot be reached, like a temporary file that cannot
    // be made, leaves the member unextracted without a report, but not one
    // that the heap refused: that run would pass for complete.
    if (held == nullptr) return refused ? KQ_ERR_NO_MEMORY : KQ_OK;
    // Decoded ahead by a worker, when the run has them, and perhaps written
    // into a file of its own too.
    const char *writtenAhead = nullptr;
    const PreparedExpansion *prepared =
        PreparedFor(run.extractors, block, dataAt, held, &writtenAhead);
    AheadFile ahead = {.run = &run,
                       .parts = &parts,
                       .held = held,
                       .name = writtenAhead,
                       .temporary = nullptr,
                       .made = 0};
    const WrittenAhead written = {
        .name = writtenAhead, .replace = ReplaceAheadFile, .context = &ahead};
    char *temporary = nullptr;
    std::int32_t output = -1;
    if (writtenAhead == nullptr) {
        output = CreateTemporary(run, parts, &temporary, held, reused);
        if (output < 0) {
            // A full stream table fails the run as it fails an addition: the
            // member was not left alone for a reason of its own.
            if (output == KQ_ERR_NO_MEMORY || output == KQ_ERR_NO_HANDLES)
                return static_cast<std::int16_t>(output);
            return KQ_OK;
        }
    }

    block->outputHandle = output;
    // Asked only where the free space is to be asked afresh.
    SpaceAnswer &space = run.target.space;
    bool asks = !space.known || !SpaceFits(space.free, block->uncompressedSize);
    space.aside = asks ? SpaceWrittenAhead(run.extractors) : 0;
    std::int16_t result = ExpandMember(block, &run.target.space, prepared,
                                       writtenAhead != nullptr ? &written : nullptr);
    run.target.space.aside = 0;
    if (writtenAhead != nullptr && ahead.name == nullptr) {
        // The member went into a file of its own after all.
        temporary = ahead.temporary;
        output = ahead.made;
        if (output < 0) {
            HeapRelease(temporary);
            if (output == KQ_ERR_NO_MEMORY || output == KQ_ERR_NO_HANDLES)
                return static_cast<std::int16_t>(output);
            return KQ_OK;
        }
    }
    held = run.target.handle;
    const char *temporaryFile = FileNamePart(ahead.name != nullptr ? ahead.name : temporary);
    // The worker gave the file written ahead its mode and times.
    bool modeSet = ahead.name != nullptr;
    if (result >= 0 && !modeSet) {
        // The stored permission bits, execute bit included, limited by the
        // umask; a member without the write bit comes back read-only.
        // Asked once a run: the host may have to read it from afar.
        if (!run.creationMaskKnown) {
            run.creationMask = host::CreationMask();
            run.creationMaskKnown = true;
        }
        // Set on the open file where the host can, so that no name is
        // looked up for them; else by name once the file is in place.
        modeSet = host::SetModeAndTimesOf(HostStream(output), block->fileMode, run.creationMask,
                                          static_cast<std::int64_t>(block->fileTime));
    }
    if (output >= 0) kqCloseFile(output);
    block->outputHandle = -1;
    if (result < 0) {
        RemoveFileAt(held, temporaryFile);
        HeapRelease(temporary);
        return NoMemoryOr(result, KQ_ERR_FAILED);
    }
    expanded = true;
    if (!RenameFileAt(held, temporaryFile, parts.file)) {
        Notify(block, KQ_NOTE_RENAME_FAILED, 0);
        RemoveFileAt(held, temporaryFile);
    } else if (!modeSet) {
        SetFileModeAt(held, parts.file, block->fileMode, run.creationMask);
        SetFileTimesAt(held, parts.file, static_cast<std::int64_t>(block->fileTime));
    }
    HeapRelease(temporary);
    return KQ_OK;
}

// Puts the target path into the block's name; false when it would be
// longer than a block can hold, leave the destination, or name the archive
// or a work file (this run's, another run's, or one a killed run left).
bool SetTargetPath(MemberBlock *block, const char *destination, const char *stored) {
    const char *tail = archiveState.subdirectories != 0 ? stored : FileNamePart(stored);
    if (!StaysInDestination(tail)) return false;
    std::size_t destinationLength = std::strlen(destination);
    std::size_t tailLength = std::strlen(tail);
    if (destinationLength + tailLength > static_cast<std::size_t>(KQ_MAX_PATH)) return false;
    std::memcpy(block->name, destination, destinationLength);
    std::memcpy(block->name + destinationLength, tail, tailLength + 1);
    block->nameLength = static_cast<std::int32_t>(destinationLength + tailLength);
    // Replacing the open archive or its work file would destroy the archive
    // being read or the one being written.
    return !PassesThroughLink(block->name, destinationLength) &&
           !NamesArchiveOrWorkFile(block->name) && !IsWorkFileName(block->name);
}

// The whole field comes back, not only the string: a name holding a NUL
// keeps the bytes after it for the copy into the rebuilt archive.
void RestoreName(MemberBlock *block, const char *stored, std::int32_t length) {
    std::memcpy(block->name, stored, sizeof block->name);
    block->nameLength = length;
}

}  // namespace

bool PlanTarget(const PendingOperation *request, const MemberBlock *block, TargetPlan &plan) {
    if (request == nullptr || request->operation != kOperationExtract || NameHoldsNul(block))
        return false;
    const char *destination = request->destination != nullptr ? request->destination : "";
    const char *tail = archiveState.subdirectories != 0 ? block->name : FileNamePart(block->name);
    if (!StaysInDestination(tail)) return false;
    std::size_t destinationLength = std::strlen(destination);
    std::size_t tailLength = std::strlen(tail);
    if (destinationLength + tailLength > static_cast<std::size_t>(KQ_MAX_PATH)) return false;
    char target[KQ_NAME_SIZE];
    std::memcpy(target, destination, destinationLength);
    std::memcpy(target + destinationLength, tail, tailLength + 1);
    TargetParts parts;
    if (!SplitTarget(target, destinationLength, parts)) return false;
    std::memcpy(plan.destination, parts.destination, sizeof plan.destination);
    std::memcpy(plan.below, parts.below, sizeof plan.below);
    std::memcpy(plan.directory, parts.directory, sizeof plan.directory);
    return true;
}

void ReleaseTargetDirectory(ArchiveRun &run) {
    WithdrawDirectory(run.extractors, run.target.handle);
    host::CloseDirectory(run.target.handle);
    run.target.handle = nullptr;
}

std::int16_t ExtractMember(ArchiveRun &run, const PendingOperation *request, bool &skip) {
    MemberBlock *block = run.block;
    block->outputHandle = -1;
    char stored[KQ_NAME_SIZE];
    std::memcpy(stored, block->name, sizeof stored);
    std::int32_t storedLength = block->nameLength;
    std::int64_t dataAt = StreamTell(archiveState.archiveHandle);
    const char *destination = request->destination != nullptr ? request->destination : "";

    bool expanded = false;
    if (NameHoldsNul(block) || !SetTargetPath(block, destination, stored)) {
        // A name that would land outside the destination, or whose target
        // path would have to be cut (also at a NUL inside it: the file would
        // get another member's name), is not extracted; the member is kept.
        RestoreName(block, stored, storedLength);
        Notify(block, KQ_NOTE_UNSAFE_NAME, 0);
    } else if (Notify(block, KQ_NOTE_EXTRACT_ASK, 0) == 0 && MayReplace(block) &&
               PasswordAccepted(block)) {
        std::size_t destinationLength = std::strlen(destination);
        std::int16_t r = ExpandToTarget(run, destinationLength, dataAt, expanded);
        // Where the host cannot tell whether a directory still stands where
        // it was opened, none is held past its member.
        if (!run.target.kept) ReleaseTargetDirectory(run);
        if (r < 0) return r;
    }

    if (expanded) {
        skip = false;
        if (run.rebuild && StreamSeek(archiveState.archiveHandle, dataAt, 0) != dataAt)
            return KQ_ERR_FAILED;
    }
    RestoreName(block, stored, storedLength);
    if (!run.rebuild) return KQ_OK;
    skip = false;
    std::int16_t kept = KeepMember(run);
    return kept == KQ_ERR_FAILED ? KQ_ERR_SHORT_READ : kept;
}

}  // namespace kq
