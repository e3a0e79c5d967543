// fuzz_buffer_mode.h -- the fuzz targets' one-time entry into buffer mode
#ifndef KQ_FUZZ_FUZZ_BUFFER_MODE_H
#define KQ_FUZZ_FUZZ_BUFFER_MODE_H

#include <cstdlib>

#include "kq.h"

// Buffer mode is entered once per process and stays on for every input;
// a target that cannot enter it stops at once.
inline void EnterBufferModeOnce() {
    static const bool ready = [] {
        kqInit();
        return kqBuf2BufInit() == KQ_OK;
    }();
    if (!ready) std::abort();
}

#endif
