// byte_io.cpp -- the block source that fills the encoder window
#include "engine/common/byte_io.h"

#include <cstring>

namespace kq {

// The context from Engine() chooses between memory and stream and holds the memory cursor, so
// successive calls continue through the same input.
std::uint32_t SourceBlock(std::int32_t handle, std::uint8_t *destination, std::uint32_t count) {
    EngineContext &e = Engine();
    if (e.memoryMode != 0) {
        EngineState &state = e.engineState;
        std::uint32_t n = count < state.memoryInputLeft ? count : state.memoryInputLeft;
        // memcpy requires valid pointers even for a size of zero.
        if (n != 0) std::memcpy(destination, state.memoryInput, n);
        state.memoryInput += n;
        state.memoryInputLeft -= n;
        return n;
    }
    return static_cast<std::uint32_t>(StreamRead(handle, destination, count));
}

}  // namespace kq
