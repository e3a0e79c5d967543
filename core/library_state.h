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

// What the library holds between calls: nothing, the one open archive
// (kqOpenArchive to kqCloseArchive), or buffer mode (kqBuf2BufInit to
// kqBuf2BufClose); the two exclude each other.  Each value is a bit, so
// that an export names the modes it works in as a set.
enum LibraryMode : std::uint8_t {
    kModeIdle = 1,
    kModeArchive = 2,
    kModeBuffer = 4,
};

// The process-wide settings that the exports of several layers read; each
// layer keeps the rest of its state itself.
struct LibraryState {
    LibraryMode mode = kModeIdle;
    // The open archive's patterns follow the shell's rules (MatchGlob): the
    // file finder reads it as well as the archive run.
    std::int16_t shellPatterns = 0;
    std::int16_t cancelNoted = 0;  // a callback set a block's cancel field since it was cleared
    kqCallback progressCallback = nullptr;
    kqCallback overwriteCallback = nullptr;
    char *password = nullptr;
};

extern LibraryState libraryState;

// The state check at the top of every export whose work depends on the
// mode: whether the library is in one of modes.  The export refuses with the
// result its manual gives for any other mode.
inline bool InMode(std::uint8_t modes) {
    return (libraryState.mode & modes) != 0;
}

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

// Wipes a heap copy of a password and releases it (the bytes are cleared
// before the block goes back to the heap); secret is null afterwards.
void ReleaseSecret(char *&secret);
// Forgets and wipes the library's password copy.
void ReleasePassword();

}  // namespace kq

#endif
