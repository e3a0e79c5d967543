// engine_state.h -- the EngineState: counters, CRC accumulator and memory source/sink
#ifndef KQ_ENGINE_ENGINE_STATE_H
#define KQ_ENGINE_ENGINE_STATE_H

#include <cstdint>

namespace kq {

// The one record through which the engine and the member codec hand over
// counters, the CRC and the unpackable verdict.
struct EngineState {
    std::uint32_t crc = 0;          // running CRC of the stored bytes
    std::uint32_t packedCount = 0;  // encode: stored bytes written; decode: bytes left to read
    std::uint32_t plainCount = 0;   // encode: plain bytes read (the output limit); decode: progress
    std::int16_t unpackable = 0;    // the output limit was reached (or the member is to be stored)
    const std::uint8_t *memoryInput = nullptr;  // memory mode: next source byte
    std::uint32_t memoryInputLeft = 0;          // memory mode: source bytes left
    std::uint8_t *memoryOutput = nullptr;       // memory mode: next free sink byte
};

extern EngineState engineState;

}  // namespace kq

#endif
