// bit_writer.cpp -- the BitWriter's state and the emission of one stored byte
#include "engine/bit_writer.h"

#include "core/library_state.h"
#include "engine/byte_io.h"
#include "engine/crc.h"
#include "engine/stream_cipher.h"

namespace kq {

BitWriter bitWriter;

void StartBitWriter() {
    bitWriter.freeBits = 8;
    bitWriter.pendingByte = 0;
}

void EmitStoredByte(std::uint32_t byte) {
    byte &= 0xFF;
    if (libraryState.cipherOn) byte = EncipherByte(byte) & 0xFF;
    SinkByte(byte);
    // The CRC covers the bytes as stored, after encipherment.
    engineState.crc = CrcStep(engineState.crc, byte);
    ++engineState.packedCount;
}

}  // namespace kq
