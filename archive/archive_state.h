// archive_state.h -- the state of the one open archive and its OperationQueue
#ifndef KQ_ARCHIVE_ARCHIVE_STATE_H
#define KQ_ARCHIVE_ARCHIVE_STATE_H

#include <cstdint>

#include "core/library_state.h"

namespace kq {

constexpr std::int32_t kOperationSettled = 0;
constexpr std::int32_t kOperationAdd = 1;
constexpr std::int32_t kOperationDelete = 2;
constexpr std::int32_t kOperationExtract = 3;

struct PendingOperation {
    char *pattern = nullptr;      // as the application passed it
    char *destination = nullptr;  // extraction target directory, or none
    std::int32_t operation = 0;
    PendingOperation *next = nullptr;
};

// The one open archive, from kqOpenArchive until kqCloseArchive (the
// library is in kModeArchive once the open has succeeded).  Flags hold 0
// or 1; handles are -1 when no stream is named.
struct ArchiveState {
    std::int16_t processed = 0;        // kqProcessArchive has run: only kqCloseArchive follows
    std::int16_t archiveModified = 0;  // the work file replaces the archive on closing
    std::int16_t extractOnly = 0;      // the open archive is read only (no work file)
    std::int16_t subdirectories = 0;   // additions search subdirectories
    std::int16_t matchPaths = 0;       // a pattern with a directory part selects by whole name
    std::int16_t updateOnly = 0;       // additions pass over files not newer than their member
    std::int16_t storeOnly = 0;        // additions are stored without compressing
    std::int16_t askAdditions = 0;     // each addition is first offered to the application
    std::int32_t archiveHandle = -1;
    std::int32_t workHandle = -1;
    char *archiveName = nullptr;
    char *workName = nullptr;
    PendingOperation *queueHead = nullptr;
    // Workers for the additions of a run (kqSetThreads): a setting that
    // outlives each archive.
    std::int32_t threads = 1;
};

extern ArchiveState archiveState;

// The state check of the exports that queue requests and of
// kqProcessArchive: an archive is open and its run has not been made.
inline bool TakesRequests() {
    return InMode(kModeArchive) && archiveState.processed == 0;
}

}  // namespace kq

#endif
