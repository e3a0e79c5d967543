// library_start.cpp -- kqInit and kqCleanup: the library's start-up and shutdown
//
// They live in the engine because it is the highest layer with process-wide
// state to free between calls (the decoder's symbol table); the core below it holds the
// LibraryState they reset, and nothing above the engine keeps state that start-up or shutdown
// touch. Should a higher layer gain such state, these move up with it, so that no layer ever
// reaches into one above itself.
#include "core/library_state.h"
#include "engine/decoder.h"
#include "engine/match_finder.h"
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
