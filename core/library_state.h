// library_state.h -- the process-wide LibraryState and the notification helpers
#ifndef KQ_CORE_LIBRARY_STATE_H
#define KQ_CORE_LIBRARY_STATE_H

#include <cstdint>

#include "core/note_log.h"
#include "kq.h"

namespace kq {

// The version lives in kq.h, where callers see it; CMake checks it against
// the project's.
constexpr std::int32_t kVersionMajor = KQ_VERSION_MAJOR;
constexpr std::int32_t kVersionMinor = KQ_VERSION_MINOR;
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
    std::int16_t updateOnly = 0;       // additions pass over files not newer than their member
    std::int16_t storeOnly = 0;        // additions are stored without compressing
    std::int16_t askAdditions = 0;     // each addition is first offered to the application
    std::int16_t cancelNoted = 0;      // a callback set a block's cancel field since it was cleared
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
// 0 without a callback.
inline std::int16_t NotifyApplication(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    kqCallback callback = libraryState.progressCallback;
    if (callback == nullptr) return 0;
    std::int16_t before = block != nullptr ? block->cancel : 0;
    std::int16_t result = callback(block, code, value);
    // Whichever block the notification carried: a run that discards on a
    // cancel sees a stop asked for in any of them.
    if (block != nullptr && block->cancel != 0 && block->cancel != before)
        libraryState.cancelNoted = 1;
    return result;
}

// NotifyApplication, unless the thread has a NoteRoute bound: then it goes
// where the route says.
inline std::int16_t Notify(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    if (detail::noteRoute != nullptr) [[unlikely]]
        return RouteNote(block, code, value);
    return NotifyApplication(block, code, value);
}

inline bool HasProgressCallback() {
    return libraryState.progressCallback != nullptr;
}

// Forgets and wipes the password copy (the bytes are cleared before the
// block goes back to the heap).
void ReleasePassword();

}  // namespace kq

#endif
