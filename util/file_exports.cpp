// file_exports.cpp -- the exported file and text utilities
#include <cstring>

#include "core/host.h"
#include "kq.h"
#include "util/path_syntax.h"

extern "C" {

// Trims in place, overwriting trailing spaces with terminators from the end backwards, so text
// must be writable: "ab  " becomes "ab" and a string of only spaces becomes empty. Tabs and
// leading spaces stay.
KQ_EXPORT char *KQ_API kqTrim(char *text) {
    if (text == nullptr) return nullptr;
    std::size_t length = std::strlen(text);
    // Testing length first keeps an empty or all-space string from reading before its start.
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
    return text;
}

KQ_EXPORT int16_t KQ_API kqFileExists(const char *name) {
    if (name == nullptr) return 0;
    return kq::host::Exists(name) ? 1 : 0;
}

KQ_EXPORT int16_t KQ_API kqIsDirectory(const char *path) {
    if (path == nullptr) return 0;
    // A bare drive counts without asking: the host cannot stat "Q:".
    if (kq::StartsWithDrive(path) && path[2] == '\0') return 1;
    kq::host::FileStatus status;
    // A failed status query gives the same 0 as a plain file; MakeOutputDirectories takes that 0
    // as its cue to create the path.
    if (!kq::host::GetFileStatus(path, &status)) return 0;
    return (status.mode & kq::host::kModeDirectory) != 0 ? 1 : 0;
}

KQ_EXPORT int16_t KQ_API kqTempPath(const char *) {
    return KQ_ERR_UNSUPPORTED;
}

// The result is an error code, not a yes or no about the file.
KQ_EXPORT int16_t KQ_API kqIsBinary(const char *) {
    return KQ_ERR_UNSUPPORTED;
}

KQ_EXPORT int16_t KQ_API kqFormatDiskette(int32_t, int32_t, int32_t) {
    return KQ_ERR_UNSUPPORTED;
}

}  // extern "C"
