// byte_io.cpp -- the block source that fills the encoder window
#include "engine/byte_io.h"

#include <cstring>

namespace kq {

// In buffer mode handle is ignored and the input is consumed across calls through the cursor in
// engineState; otherwise the stream supplies the bytes.
std::uint32_t SourceBlock(std::int32_t handle, std::uint8_t *destination, std::uint32_t count) {
    if (libraryState.bufferMode != 0) {
        // With 10 bytes left and count 4096, n is 10, then 0.
        std::uint32_t n = count < engineState.memoryInputLeft ? count : engineState.memoryInputLeft;
        if (n != 0) std::memcpy(destination, engineState.memoryInput, n);
        engineState.memoryInput += n;
        engineState.memoryInputLeft -= n;
        return n;
    }
    return static_cast<std::uint32_t>(StreamRead(handle, destination, count));
}

}  // namespace kq
