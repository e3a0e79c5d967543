// library_state.cpp -- the LibraryState, start-up, shutdown and callback registration
#include "core/library_state.h"

#include <cstring>

#include "core/heap.h"
#include "engine/crc.h"
#include "engine/decoder.h"

namespace kq {

LibraryState libraryState;

void ReleasePassword() {
    char *password = libraryState.password;
    if (password == nullptr) return;
    // volatile keeps the wipe from being optimised away before the free.
    volatile char *bytes = password;
    for (std::size_t i = 0, n = std::strlen(password); i < n; ++i)
        bytes[i] = 0;
    HeapRelease(password);
    libraryState.password = nullptr;
}

}  // namespace kq

using namespace kq;

extern "C" {

KQ_EXPORT int16_t KQ_API kqInit(void) {
    BuildCrcTable();
    libraryState.cipherOn = 0;
    // A password set before kqInit is wiped and released rather than only
    // forgotten, so no copy of it lingers on the heap.
    ReleasePassword();
    return KQ_OK;
}

KQ_EXPORT int16_t KQ_API kqCleanup(void) {
    FreeCrcTable();
    ReleasePassword();
    ReleaseDecodeTable();
    return KQ_OK;
}

KQ_EXPORT int16_t KQ_API kqRegisterFunction(int32_t id, kqCallback function) {
    switch (id) {
        case KQ_CALLBACK_PROGRESS:
            libraryState.progressCallback = function;
            return KQ_OK;
        case KQ_CALLBACK_OVERWRITE:
            libraryState.overwriteCallback = function;
            return KQ_OK;
        default:
            return KQ_ERR_INVALID_ARG;
    }
}

}  // extern "C"
