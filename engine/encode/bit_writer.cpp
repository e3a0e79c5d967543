// bit_writer.cpp -- the BitWriter's state and the emission of one stored byte
#include "engine/encode/bit_writer.h"

#include "core/library_state.h"
#include "engine/common/byte_io.h"
#include "engine/common/crc.h"
#include "engine/common/stream_cipher.h"

namespace kq {

void StartBitWriter() {
    BitWriter &w = Engine().bitWriter;
    w.freeBits = 8;
    w.pendingByte = 0;
}

void EmitStoredByte(std::uint32_t byte) {
    byte &= 0xFF;
    EngineContext &e = Engine();
    if (e.cipherOn) byte = EncipherByte(byte) & 0xFF;
    SinkByte(byte);
    // The CRC covers the bytes as stored, after encipherment.
    e.engineState.crc = CrcStep(e.engineState.crc, byte);
    ++e.engineState.storedCount;
}

}  // namespace kq
