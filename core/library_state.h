// library_state.h -- the process-wide LibraryState and the notification helpers
#ifndef KQ_CORE_LIBRARY_STATE_H
#define KQ_CORE_LIBRARY_STATE_H

#include <cstdint>

#include "core/note_log.h"
#include "kq.h"

namespace kq {

constexpr std::int32_t kVersionMajor = 3;
constexpr std::int32_t kVersionMinor = 1;
constexpr std::int32_t kVersionByte = kVersionMajor * 16 + kVersionMinor;  // 0x31

struct PendingOperation;  // archive/archive_state.h

// Settings and the state of the one open archive.  Flags hold 0 or 1;
// StreamHandles are -1 when no stream is named.
struct LibraryState {
    std::int16_t archiveOpen = 0;      // an archive is open for queueing, or buffer mode is on
    std::int16_t archiveModified = 0;  // the work file replaces the archive on closing
    std::int16_t bufferMode = 0;       // the engine's byte source and sink are memory
    std::int16_t extractOnly = 0;      // the open archive is read only (no work file)
    std::int16_t subdirectories = 0;   // additions search subdirectories
    std::int16_t matchPaths = 0;       // a pattern with a directory part selects by whole name
    std::int16_t shellPatterns = 0;    // patterns follow the shell's rules (MatchGlob)
    std::int16_t replacing = 0;        // the file being compressed replaces a member
    kqCallback progressCallback = nullptr;
    kqCallback overwriteCallback = nullptr;
    std::int32_t archiveHandle = -1;
    std::int32_t workHandle = -1;
    char *archiveName = nullptr;
    char *workName = nullptr;
    PendingOperation *queueHead = nullptr;
    char *password = nullptr;
    std::int32_t threads = 1;  // workers for the additions of a run (kqSetThreads)
};

extern LibraryState libraryState;

// Calls the ProgressCallback when one is registered; returns its result, or
// 0 without a callback.  A thread with a NoteRoute bound sends it there.
inline std::int16_t Notify(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    if (detail::noteRoute != nullptr) [[unlikely]]
        return RouteNote(block, code, value);
    kqCallback callback = libraryState.progressCallback;
    return callback != nullptr ? callback(block, code, value) : 0;
}

inline bool HasProgressCallback() {
    return libraryState.progressCallback != nullptr;
}

// Forgets and wipes the password copy (the bytes are cleared before the
// block goes back to the heap).
void ReleasePassword();

}  // namespace kq

#endif
