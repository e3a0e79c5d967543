// decoder.h -- the block decoder: stored bits to plain bytes, in 4096-byte chunks or into a buffer
#ifndef KQ_ENGINE_DECODE_DECODER_H
#define KQ_ENGINE_DECODE_DECODER_H

#include <cstdint>

#include "engine/common/engine_context.h"
#include "kq.h"

namespace kq {

// What a decode run reads: storedCount stored bytes (the read budget, past
// which zero bits follow), from stream or, in memory mode, from memory.
struct DecodeInput {
    std::uint32_t storedCount = 0;
    std::int32_t stream = -1;
    const std::uint8_t *memory = nullptr;
};

// Prepares a decode run of input, its CRC and plainCount starting afresh.
// Returns 0, or KQ_ERR_NO_MEMORY when the symbol table cannot be allocated
// (nothing has been read).
std::int16_t StartDecoding(const DecodeInput &input);
// Produces the next count (1..4096) plain bytes and returns where they are:
// in the decoder's window, valid until the next call.  Every call but the
// last of a run asks for exactly 4096 bytes.  member goes to the progress
// notification; notify false decodes silently (a test of the member, which
// reports its own progress).  Bits that the chunk took beyond the stored
// bytes show in ReadPastStoredBytes.
const std::uint8_t *DecodeChunk(MemberBlock *member, std::int32_t count, bool notify = true);
// Decodes a whole run of size plain bytes straight into target, which is also
// the history (bytes before it read as zeros).  It notifies and advances
// plainCount as a loop of DecodeChunk calls over 4096-byte chunks would.
void DecodeBuffer(MemberBlock *member, std::uint8_t *target, std::uint32_t size);
void ReleaseDecodeTable();

// The table builder, shared with tests of the Huffman codes.  True when the
// table holds the code; false when the sizes are out of range or the lengths
// are over-full (the table is then filled safely but its contents have no
// meaning).  packed, when given, receives the table in the form of
// DecoderState::packedTable.
bool BuildDecodeTable(std::int32_t alphabetSize, const std::uint8_t *lengths,
                      std::int32_t tableBits, std::uint16_t *table,
                      std::uint16_t *packed = nullptr);

}  // namespace kq

#endif
