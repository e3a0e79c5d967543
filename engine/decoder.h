// decoder.h -- the block decoder: stored bits to plain bytes in a 4096-byte ring
#ifndef KQ_ENGINE_DECODER_H
#define KQ_ENGINE_DECODER_H

#include <cstdint>

#include "kq.h"

namespace kq {

struct DecoderState {
    std::uint16_t *symbolTable = nullptr;  // 4096 entries on the heap, kept across runs
    std::uint16_t auxTable[256];
    // symbolTable with each symbol's code length beside it (symbol | length
    // << 10), or kTreeEntry for a slot that leads into the overflow tree:
    // the hot loop then needs one load per symbol instead of two.
    std::uint16_t packedTable[4096];
    std::int32_t blockLeft = 0;  // symbols left in the current block; 0: a header comes next
    std::int32_t copyLeft = 0;   // bytes of the current match still to copy
    std::int32_t copyFrom = 0;   // ring index of the next byte to copy
    std::int16_t ringFresh = 0;  // the ring holds nothing of this run yet
};

extern DecoderState decoderState;

// Prepares a decode run after the caller has set packedCount (the stored
// size), crc, plainCount and the input.  Returns 0, or KQ_ERR_NO_MEMORY when
// the symbol table cannot be allocated (nothing has been read).
std::int16_t StartDecoding();
// Produces the next count (1..4096) plain bytes into ring[0..count-1].  Every
// call but the last of a run asks for exactly 4096 bytes with the same ring.
// member goes to the progress notification; notify false decodes silently
// (a test of the member, which reports its own progress).  Bits that the
// chunk took beyond the stored bytes show in ReadPastStoredBytes.
void DecodeChunk(MemberBlock *member, std::int32_t count, std::uint8_t *ring, bool notify = true);
void ReleaseDecodeTable();

// The table builder, shared with tests of the Huffman codes.  True when the
// table holds the code; false when the sizes are out of range or the lengths
// are over-full (the table is then filled safely but its contents have no
// meaning).
bool BuildDecodeTable(std::int32_t alphabetSize, const std::uint8_t *lengths,
                      std::int32_t tableBits, std::uint16_t *table);

}  // namespace kq

#endif
