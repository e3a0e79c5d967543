// chunk_copy.h -- the block copy behind storing, expanding, testing and copying members
//
// Every member operation that moves stored bytes without decoding them does
// the same thing: read a chunk, perhaps take its CRC, perhaps run it through
// the cipher, write it, count it, tell the application.  What differs from
// one operation to the next is a handful of rules, and each of them is part
// of that operation's behaviour: they are spelled out field by field in a
// ChunkCopy, so that a caller's rules can be read in one place.
#ifndef KQ_MEMBER_CHUNK_COPY_H
#define KQ_MEMBER_CHUNK_COPY_H

#include <cstdint>

#include "kq.h"

namespace kq {

// A work buffer and the size the heap granted for it.
struct ChunkBuffer {
    std::uint8_t *bytes = nullptr;
    std::uint32_t size = 0;
};

// Asks for size bytes; while the heap refuses and the size is at least 512
// it is halved and asked for again, so the last size tried is 256.  When
// every size is refused, bytes is null, and a block given as tellRefusal is
// notified with KQ_NOTE_NO_MEMORY (value 0) first.
ChunkBuffer TakeChunkBuffer(std::uint32_t size, MemberBlock *tellRefusal = nullptr);
void ReleaseChunkBuffer(ChunkBuffer &buffer);

// Which bytes the running CRC covers: none, the chunk as it was read, or the
// chunk as it is written (after the cipher step).
enum class ChunkCrc : std::uint8_t { kNone, kAsRead, kAsWritten };

// What the cipher does to each chunk while libraryState.cipherOn is set.
enum class ChunkCipher : std::uint8_t { kNone, kEncipher, kDecipher };

// What a read that brings fewer bytes than asked means.  kEndsCopy: the
// chunk is dropped and the copy ends with KQ_ERR_SHORT_READ.  kAsksForRest:
// the bytes that came are a chunk of their own and the rest is asked for
// again; only a read that brings nothing ends the copy (KQ_ERR_SHORT_READ).
enum class ShortRead : std::uint8_t { kEndsCopy, kAsksForRest };

// Reads up to count bytes from handle into destination; returns how many came.
using ChunkReader = std::uint32_t (*)(std::int32_t handle, std::uint8_t *destination,
                                      std::uint32_t count);

// The plain stream read.
std::uint32_t ReadFromStream(std::int32_t handle, std::uint8_t *destination, std::uint32_t count);

// A target for a copy that only reads (the CRC of a test).
constexpr std::int32_t kNoTarget = -1;

struct ChunkCopy {
    MemberBlock *member = nullptr;  // notified; its cancel field is read
    std::int32_t source = -1;
    std::int32_t target = kNoTarget;
    // Instead of a target stream: memory with room for count bytes.
    std::uint8_t *memoryTarget = nullptr;
    std::uint32_t count = 0;  // bytes to move
    ChunkBuffer buffer;       // chunks are at most buffer.size bytes
    ChunkReader read = ReadFromStream;
    ChunkCrc crc = ChunkCrc::kNone;
    ChunkCipher cipher = ChunkCipher::kNone;
    ShortRead shortRead = ShortRead::kEndsCopy;
    // A write that takes fewer bytes ends the copy with KQ_ERR_SHORT_WRITE;
    // unchecked, the copy goes on and the caller measures the output itself.
    bool writesChecked = true;
    // A cancel (member->cancel is KQ_CANCEL) stops the copy before the next
    // chunk, and ends a copy that would otherwise succeed with
    // KQ_ERR_CANCELLED; without it the cancel field is not looked at.
    bool stopsOnCancel = false;
    // The ProgressCallback hears (member, note, bytes done) after every
    // noteEvery-th chunk; chunks are counted only while a callback is
    // registered.
    std::int32_t note = 0;
    std::uint32_t noteEvery = 1;
};

struct ChunkCopied {
    // KQ_OK, KQ_ERR_SHORT_READ, KQ_ERR_SHORT_WRITE or KQ_ERR_CANCELLED.
    std::int16_t result = KQ_OK;
    // Bytes read and written in whole; a chunk whose read or write failed is
    // not counted.
    std::uint32_t done = 0;
    // The running CRC from 0xFFFFFFFF, not complemented.  A chunk whose
    // write failed is already in it.
    std::uint32_t crc = 0xFFFFFFFFu;
};

// Moves copy.count bytes from copy.source to copy.target chunk by chunk,
// under copy's rules.  The CRC table must have been built when a CRC is
// taken, and the cipher started when one is used.
ChunkCopied CopyChunks(const ChunkCopy &copy);

}  // namespace kq

#endif
