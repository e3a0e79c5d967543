// chunk_copy.cpp -- the block copy behind storing, expanding, testing and copying members
#include "member/chunk_copy.h"

#include <cstring>

#include "core/heap.h"
#include "core/library_state.h"
#include "core/stream_table.h"
#include "engine/common/crc.h"
#include "engine/common/engine_context.h"
#include "engine/common/stream_cipher.h"

namespace kq {

namespace {

// Works in place, so the chunk buffer holds the other form afterwards. Callers may name a cipher
// step for every member: with cipherOn clear the bytes pass unchanged.
void RunCipher(ChunkCipher cipher, std::uint8_t *bytes, std::uint32_t n) {
    if (!Engine().cipherOn) return;
    if (cipher == ChunkCipher::kEncipher) EncipherBuffer(bytes, n);
    if (cipher == ChunkCipher::kDecipher) DecipherBuffer(bytes, n);
}

bool Cancelled(const ChunkCopy &copy) {
    return copy.stopsOnCancel && copy.member->cancel == KQ_CANCEL;
}

}  // namespace

ChunkBuffer TakeChunkBuffer(std::uint32_t size, MemberBlock *tellRefusal) {
    ChunkBuffer buffer;
    buffer.size = size;
    // The size granted may be smaller than asked, and CopyChunks cuts its chunks by it;
    // wholeBuffers asks for the full size or nothing.
    buffer.bytes = static_cast<std::uint8_t *>(
        Engine().wholeBuffers ? HeapAllocate(buffer.size) : HeapAllocateHalving(buffer.size));
    if (buffer.bytes == nullptr && tellRefusal != nullptr)
        Notify(tellRefusal, KQ_NOTE_NO_MEMORY, 0);
    return buffer;
}

// Clears only this struct's pointer; a ChunkCopy made from it holds its own copy, which must not
// be used afterwards.
void ReleaseChunkBuffer(ChunkBuffer &buffer) {
    HeapRelease(buffer.bytes);
    buffer.bytes = nullptr;
}

std::uint32_t ReadFromStream(std::int32_t handle, std::uint8_t *destination, std::uint32_t count) {
    return static_cast<std::uint32_t>(StreamRead(handle, destination, count));
}

ChunkCopied CopyChunks(const ChunkCopy &copy) {
    ChunkCopied out;
    std::uint8_t *bytes = copy.buffer.bytes;
    std::uint32_t remaining = copy.count;
    std::uint32_t chunks = 0;
    while (remaining > 0 && !Cancelled(copy)) {
        std::uint32_t n = remaining < copy.buffer.size ? remaining : copy.buffer.size;
        std::uint32_t got = copy.read(copy.source, bytes, n);
        if (got != n) {
            if (copy.shortRead == ShortRead::kEndsCopy || got == 0) {
                out.result = KQ_ERR_SHORT_READ;
                break;
            }
            // If 1000 of 4096 bytes came, this round handles just those 1000 and the next asks for
            // what remains.
            n = got;
        }
        // Taken before the in-place cipher step, so a deciphering copy sums the stored bytes, the
        // same ones kAsWritten covers when enciphering.
        if (copy.crc == ChunkCrc::kAsRead) out.crc = CrcBlock(out.crc, bytes, n);
        RunCipher(copy.cipher, bytes, n);
        if (copy.crc == ChunkCrc::kAsWritten) out.crc = CrcBlock(out.crc, bytes, n);
        if (copy.memoryTarget != nullptr) {
            std::memcpy(copy.memoryTarget + out.done, bytes, n);
        } else if (copy.target != kNoTarget) {
            std::size_t wrote = StreamWrite(copy.target, bytes, n);
            if (copy.writesChecked && wrote != n) {
                out.result = KQ_ERR_SHORT_WRITE;
                break;
            }
        }
        out.done += n;
        remaining -= n;
        // noteEvery must not be 0. With 4096-byte chunks and noteEvery 8, the first note reports
        // 32768.
        if (HasProgressCallback() && ++chunks % copy.noteEvery == 0)
            Notify(copy.member, copy.note, out.done);
    }
    // Catches a cancel set during the last chunk's note, while an earlier read or write error
    // keeps its own code.
    if (out.result == KQ_OK && Cancelled(copy)) out.result = KQ_ERR_CANCELLED;
    return out;
}

}  // namespace kq
