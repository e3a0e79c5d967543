// byte_io.h -- the engine's byte source and sink: stream handles or, in buffer mode, memory
#ifndef KQ_ENGINE_BYTE_IO_H
#define KQ_ENGINE_BYTE_IO_H

#include <cstdint>

namespace kq {

// Next stored byte 0..255 from engineInput (an end-of-file -1 reads as
// 0xFF) or, in memory mode, from memoryInput.
std::uint32_t SourceByte();
// Writes one stored byte to engineOutput or memoryOutput.
void SinkByte(std::uint32_t byte);
// Reads up to count plain bytes for the encoder window; returns the count.
std::uint32_t SourceBlock(std::int32_t handle, std::uint8_t *destination, std::uint32_t count);

}  // namespace kq

#endif
