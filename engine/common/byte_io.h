// byte_io.h -- the engine's byte source and sink: stream handles or, in buffer mode, memory
#ifndef KQ_ENGINE_COMMON_BYTE_IO_H
#define KQ_ENGINE_COMMON_BYTE_IO_H

#include <cstdint>

#include "core/library_state.h"
#include "core/stream_table.h"
#include "engine/common/engine_context.h"
#include "kq.h"

namespace kq {

// Writes one stored byte to engineOutput or memoryOutput.  A failed put is
// not noticed here: the member codec checks the size of its output.
inline void SinkByte(std::uint32_t byte) {
    EngineContext &e = Engine();
    if (e.memoryMode != 0) {
        *e.engineState.memoryOutput++ = static_cast<std::uint8_t>(byte);
        return;
    }
    StreamPutByte(e.engineOutput, static_cast<int>(byte & 0xFF));
}

// Reads up to count plain bytes for the encoder window; returns the count.
std::uint32_t SourceBlock(std::int32_t handle, std::uint8_t *destination, std::uint32_t count);

}  // namespace kq

#endif
