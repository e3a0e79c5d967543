// library_state.cpp -- the LibraryState, the password copy and callback registration
#include "core/library_state.h"

#include <cstring>

#include "core/heap.h"

namespace kq {

LibraryState libraryState;

void ReleaseSecret(char *&secret) {
    if (secret == nullptr) return;
    // volatile keeps the wipe from being optimised away before the free.
    volatile char *bytes = secret;
    for (std::size_t i = 0, n = std::strlen(secret); i < n; ++i)
        bytes[i] = 0;
    HeapRelease(secret);
    secret = nullptr;
}

void ReleasePassword() {
    ReleaseSecret(libraryState.password);
}

}  // namespace kq

using namespace kq;

extern "C" {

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
