// decoder.h -- the block decoder: stored bits to plain bytes, in 4096-byte chunks or into a buffer
#ifndef KQ_ENGINE_DECODER_H
#define KQ_ENGINE_DECODER_H

#include <cstdint>

#include "kq.h"

namespace kq {

// The chunk decoder's window: 4096 bytes of history, room for eight chunks
// made one after another, and room for the rest of a match that runs past
// the last one's end together with the few bytes that a word-wise copy
// writes beyond a match.  The window slides once per eight chunks, not after
// every chunk, and a chunk's bytes are handed out where they were made.
constexpr std::int32_t kChunkSize = 4096;
constexpr std::int32_t kChunksPerSlide = 8;
constexpr std::int32_t kCopySlack = 32;
constexpr std::int32_t kDecodeWindowBytes =
    kChunkSize + kChunksPerSlide * kChunkSize + 256 + kCopySlack;

// One slot of the offset-class table: the next total bits (1..19: the class's
// code and its extra bits, the look-ahead word shifted down by shift = its
// width - total) read as one number, plus bias modulo 2^32, are the match
// distance.
struct OffsetEntry {
    std::uint32_t bias;
    std::uint8_t shift;
    std::uint8_t total;
    std::uint8_t tree;  // 1: read the long way (a code longer than the table bits, or of none)
    std::uint8_t unused;
};

struct DecoderState {
    std::uint16_t *symbolTable = nullptr;  // 4096 entries on the heap, kept across runs
    std::uint16_t auxTable[256];
    // symbolTable with each symbol's code length beside it, or a tree entry
    // for a slot that leads into the overflow tree: the hot loop then needs
    // one load per symbol instead of two (the layout is the decoder's own).
    std::uint16_t packedTable[4096];
    // The offset classes likewise: per slot of auxTable, what turns the code
    // and its extra bits into a distance, or a tree entry.
    OffsetEntry offsetTable[256];
    std::int32_t blockLeft = 0;  // symbols left in the current block; 0: a header comes next
    // Bytes of the last match already made beyond the end of the last chunk
    // (buffer mode: bytes of a match cut by the end of the buffer).
    std::int32_t copyLeft = 0;
    std::int32_t chunkAt = kChunkSize;  // where in window the next chunk starts
    std::uint8_t window[kDecodeWindowBytes];
};

extern DecoderState decoderState;

// Prepares a decode run after the caller has set packedCount (the stored
// size), crc, plainCount and the input.  Returns 0, or KQ_ERR_NO_MEMORY when
// the symbol table cannot be allocated (nothing has been read).
std::int16_t StartDecoding();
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
