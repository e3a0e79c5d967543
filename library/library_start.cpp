// library_start.cpp -- kqInit and kqCleanup: the library's start-up and shutdown
//
// They sit above every other layer because they reset state in several:
// the library's settings and password (core), the decoder's table and the
// compressor's dictionary (the engine's default context).  The layer rules
// let this folder reach every layer's tables, and nothing includes it.
#include "core/library_state.h"
#include "engine/decode/decoder.h"
#include "engine/encode/match_finder.h"
#include "kq.h"

using namespace kq;

extern "C" {

KQ_EXPORT int16_t KQ_API kqInit(void) {
    Engine().cipherOn = 0;
    // A password set before kqInit is wiped and released rather than only
    // forgotten, so no copy of it lingers on the heap.
    ReleasePassword();
    return KQ_OK;
}

KQ_EXPORT int16_t KQ_API kqCleanup(void) {
    ReleasePassword();
    ReleaseDecodeTable();
    // Buffer mode owns the dictionary while it is on.
    if (!InMode(kModeBuffer)) FreeDictionary();
    return KQ_OK;
}

}  // extern "C"
