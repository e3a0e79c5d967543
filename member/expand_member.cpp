// expand_member.cpp -- kqExpandFile: a member's stored bytes back into the plain file
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/heap.h"
#include "core/host.h"
#include "core/library_state.h"
#include "core/stream_table.h"
#include "engine/common/engine_context.h"
#include "engine/common/stream_cipher.h"
#include "engine/decode/bit_reader.h"
#include "engine/decode/decoder.h"
#include "member/chunk_copy.h"
#include "member/member_codec.h"
#include "member/password.h"

namespace kq {

namespace {

constexpr std::uint32_t kCopyBufferSize = 4096;
constexpr std::uint32_t kProgressEveryChunks = 8;

// Free bytes where the output goes; -1 when the host cannot tell.  Without
// drive letters this is the file system that holds the output stream's
// file; the reported drive number is then 0.
std::int64_t OutputFreeSpace(const MemberBlock *member, const char *output, std::uint32_t *drive) {
    // On hosts with drives the member's name (the target path when an
    // archive extracts) names the drive; elsewhere the output's file names
    // its file system.
    *drive = host::DriveOf(member->name);
    std::int64_t free = host::FreeSpace(host::HasDriveLetters() ? member->name : output);
    return free < 0 ? -1 : free;
}

// Moves the input just past the member's stored bytes, wherever a partial
// read left it.
void SkipFrom(const MemberBlock *member, std::int64_t dataStart) {
    if (dataStart < 0) return;
    StreamSeek(member->inputHandle, dataStart + static_cast<std::int64_t>(member->compressedSize),
               0);
}

// The same, for a stream that may already stand there: a copy or a decoder
// that stopped short of the stored bytes (a size smaller than they hold,
// damaged data) or ran on, or a failure part way.
void EndAtMemberEnd(const MemberBlock *member, std::int64_t dataStart) {
    if (StreamTell(member->inputHandle) !=
        dataStart + static_cast<std::int64_t>(member->compressedSize))
        SkipFrom(member, dataStart);
}

// The member's stored bytes that the file really holds from the current
// position.  The bit reader meets a missing byte with 0xFF and counts it
// against the member's size alone, so a size running past the end of the
// file, up to a forged 4 GiB - 1, would decode that many plain bytes out of
// nothing; bounded by the file, the decoder runs into its budget and stops.
std::uint32_t StoredBytesPresent(const MemberBlock *member) {
    std::int64_t here = StreamTell(member->inputHandle);
    if (here < 0) return member->compressedSize;
    std::int64_t end = StreamLength(member->inputHandle);
    if (end < here) return member->compressedSize;
    std::int64_t left = end - here;
    return left < static_cast<std::int64_t>(member->compressedSize)
               ? static_cast<std::uint32_t>(left)
               : member->compressedSize;
}

// Copies a stored member, deciphering when the cipher is on; leaves the
// finished CRC of the stored bytes in engineState.crc.
std::int16_t CopyStored(MemberBlock *member) {
    ChunkBuffer buffer = TakeChunkBuffer(kCopyBufferSize, member);
    if (buffer.bytes == nullptr) return KQ_ERR_NO_MEMORY;
    // A plain copy holds as many bytes as it stores: a larger size would
    // read on into whatever follows the member.
    bool overstated = member->uncompressedSize > member->compressedSize;
    ChunkCopied copied =
        CopyChunks({.member = member,
                    .source = member->inputHandle,
                    .target = member->outputHandle,
                    .count = overstated ? member->compressedSize : member->uncompressedSize,
                    .buffer = buffer,
                    .crc = ChunkCrc::kAsRead,
                    .cipher = ChunkCipher::kDecipher,
                    .stopsOnCancel = true,
                    .note = KQ_NOTE_EXPANDING,
                    .noteEvery = kProgressEveryChunks});
    ReleaseChunkBuffer(buffer);
    Engine().engineState.crc = ~copied.crc;
    std::int16_t result = copied.result;
    if (result == KQ_OK && !FlushFile(member->outputHandle)) result = KQ_ERR_SHORT_WRITE;
    if (result == KQ_OK && overstated) {
        Notify(member, KQ_NOTE_CRC_ERROR, Engine().engineState.crc);
        result = KQ_ERR_CRC;
    }
    return result;
}

// Whether a read of the member's stream failed (a device error, not the end
// of the file): the bit reader reads a refused byte as 0xFF, so the damage
// that follows is the read's, not the archive's.
bool ReadRefused(MemberBlock *member) {
    return TakeStreamError(member->inputHandle);
}

// Decodes a compressed member chunk by chunk, writing each from where the
// decoder made it; leaves the finished CRC in engineState.crc.  Its chunks
// come from the decoder, which reads and checks the stored bytes itself, so
// this is not a chunk copy.
std::int16_t DecodeMember(MemberBlock *member) {
    const std::uint32_t present = StoredBytesPresent(member);
    const bool cut = present < member->compressedSize;
    if (StartDecoding({.storedCount = present, .stream = member->inputHandle}) < 0)
        return KQ_ERR_NO_MEMORY;
    std::uint32_t remaining = member->uncompressedSize;
    bool written = true;
    bool overran = false;
    while (remaining > 0 && member->cancel != KQ_CANCEL) {
        std::uint32_t n = std::min<std::uint32_t>(remaining, kChunkSize);
        const std::uint8_t *chunk = DecodeChunk(member, static_cast<std::int32_t>(n));
        // A size that the stored bytes cannot fill is damage: the chunk
        // that needed more bits than were stored is not written, so no
        // byte made up of zero bits ever reaches the output.
        if (ReadPastStoredBytes()) {
            overran = true;
            break;
        }
        if (StreamWrite(member->outputHandle, chunk, n) != n) {
            written = false;
            break;
        }
        Engine().engineState.plainCount += n;
        remaining -= n;
    }
    Engine().engineState.crc = ~Engine().engineState.crc;
    // The bit reader turns a missing byte into 0xFF; a read past the end of
    // the file shows as the end-of-file mark, and is the cause to report.
    bool fileEnded = cut || StreamAtEof(member->inputHandle);
    if (overran && !fileEnded) {
        if (ReadRefused(member)) return KQ_ERR_SHORT_READ;
        Notify(member, KQ_NOTE_CRC_ERROR, Engine().engineState.crc);
        return KQ_ERR_CRC;
    }
    if (member->cancel == KQ_CANCEL) return KQ_ERR_CANCELLED;
    // A refused write (a full disk) must not pass for a finished member.
    if (!written || !FlushFile(member->outputHandle)) return KQ_ERR_SHORT_WRITE;
    if (overran || fileEnded) return KQ_ERR_SHORT_READ;
    Notify(member, KQ_NOTE_EXPANDED, 0);
    return KQ_OK;
}

}  // namespace

std::int16_t CheckDecodedSize(MemberBlock *member) {
    if (member->method == KQ_METHOD_STORED)
        return member->uncompressedSize == member->compressedSize ? KQ_OK : KQ_ERR_CRC;
    if (member->method != KQ_METHOD_COMPRESSED) return KQ_OK;
    bool enciphered = (member->flags & KQ_FLAG_ENCIPHERED) != 0;
    // Testing needs no password: without the right one the stored bytes
    // cannot be decoded, and their CRC is all there is to test.
    if (enciphered && !PasswordFits(member)) return KQ_OK;

    // The decoder reads memory in buffer mode; a member comes from its stream.
    std::int16_t bufferMode = Engine().memoryMode;
    Engine().memoryMode = 0;
    Engine().cipherOn = enciphered ? 1 : 0;
    if (enciphered) StartCipher(libraryState.password);
    // A failure left by an earlier call must not count against this one.
    TakeStreamError(member->inputHandle);
    // Decoding writes nothing; without the decoder's table the size cannot
    // be checked, and the CRC, which matched, is the test.
    bool started = StartDecoding({.storedCount = StoredBytesPresent(member),
                                  .stream = member->inputHandle}) == KQ_OK;
    std::int16_t result = KQ_OK;
    std::uint32_t remaining = started ? member->uncompressedSize : 0;
    while (result == KQ_OK && remaining > 0) {
        std::uint32_t n = std::min<std::uint32_t>(remaining, kChunkSize);
        DecodeChunk(member, static_cast<std::int32_t>(n), false);
        if (ReadPastStoredBytes()) result = KQ_ERR_CRC;
        Engine().engineState.plainCount += n;
        remaining -= n;
    }
    Engine().memoryMode = bufferMode;
    Engine().cipherOn = 0;
    if (!started) return KQ_OK;
    // Decoded from bytes the device refused (read as 0xFF), the size proves
    // nothing either way.
    if (ReadRefused(member)) return KQ_ERR_SHORT_READ;
    // A size smaller than the data stops the decoder before the last stored
    // bytes, so that the CRC over the bytes it took differs, exactly as when
    // expanding: a member that will not expand must not pass.
    if (result == KQ_OK && ~Engine().engineState.crc != member->storedCrc) result = KQ_ERR_CRC;
    return result;
}

// Both sizes are taken whole in 64 bits: a member of 2 GiB or more must not
// pass as small, nor be refused where the space is there.
bool SpaceFits(std::int64_t free, std::uint32_t size) {
    return free >= static_cast<std::int64_t>(size);
}

namespace {

// What a file of size bytes may take of a disk: whole blocks of 4 KiB (the
// common size), one at least, so that a kept answer runs short before the
// disk does.
constexpr std::int64_t kSpaceBlock = 4096;
std::int64_t SpaceTaken(std::uint32_t size) {
    std::int64_t blocks = (static_cast<std::int64_t>(size) + kSpaceBlock - 1) / kSpaceBlock;
    return std::max<std::int64_t>(blocks, 1) * kSpaceBlock;
}

// The free-space test of kqExpandFile; with space, an answer kept there
// that fits is taken instead of asking the host, and what the member may
// take is deducted from it.
bool SpaceForMember(const MemberBlock *member, const char *output, SpaceAnswer *space,
                    std::uint32_t *drive) {
    if (space != nullptr && space->known && SpaceFits(space->free, member->uncompressedSize)) {
        *drive = space->drive;
    } else {
        std::int64_t free = OutputFreeSpace(member, output, drive);
        if (space != nullptr) {
            if (free >= 0) free += space->aside;
            *space = {.known = free >= 0, .free = free, .drive = *drive, .aside = space->aside};
        }
        if (!SpaceFits(free, member->uncompressedSize)) return false;
    }
    if (space != nullptr) space->free -= SpaceTaken(member->uncompressedSize);
    return true;
}

}  // namespace

namespace {

std::uint64_t preparedExpansionsWritten = 0;

// kqExpandFile once the free-space test is passed.
std::int16_t ExpandFromInput(MemberBlock *member) {
    Engine().engineState.crc = 0xFFFFFFFFu;
    Engine().cipherOn = (member->flags & KQ_FLAG_ENCIPHERED) ? 1 : 0;
    if (Engine().cipherOn) {
        if (!PasswordFits(member)) {
            Notify(member, KQ_NOTE_BAD_PASSWORD, 0);
            kqSkipFile(member);
            return KQ_OK;
        }
        StartCipher(libraryState.password);
    }
    std::int64_t dataStart = StreamTell(member->inputHandle);
    // A failure left by an earlier call must not count against this one.
    TakeStreamError(member->inputHandle);

    std::int16_t result = KQ_OK;
    switch (member->method) {
        case KQ_METHOD_STORED:
            Notify(member, KQ_NOTE_EXPANDING_STORED, 0);
            result = CopyStored(member);
            EndAtMemberEnd(member, dataStart);
            if (result < 0) return result;
            Notify(member, KQ_NOTE_EXPANDED, 0);
            break;
        case KQ_METHOD_COMPRESSED:
            result = DecodeMember(member);
            if (result == KQ_ERR_NO_MEMORY) return result;  // nothing read yet
            EndAtMemberEnd(member, dataStart);
            if (result < 0) return result;
            break;
        default:
            // Nothing was read: the CRC below stays at its start value.
            Notify(member, KQ_NOTE_UNKNOWN_METHOD, 0);
            kqSkipFile(member);
            break;
    }
    if (Engine().engineState.crc != member->storedCrc && member->cancel != KQ_CANCEL) {
        if (ReadRefused(member)) return KQ_ERR_SHORT_READ;
        Notify(member, KQ_NOTE_CRC_ERROR, Engine().engineState.crc);
        result = KQ_ERR_CRC;
    }
    return result;
}

// Whether the prepared member can stand for decoding this one here: what it
// was made under still holds.  Its maker read all its stored bytes, from
// where the input stands, with more of the file after them (a decoder that
// met the file's end would report that).
bool PreparedFits(const MemberBlock *member, const PreparedExpansion &prepared) {
    // A cancel set before the member began stops the decoder at once.
    if (member->method != KQ_METHOD_COMPRESSED || member->cancel != 0 ||
        prepared.notified != HasProgressCallback())
        return false;
    if ((member->flags & KQ_FLAG_ENCIPHERED) != 0) {
        if (prepared.password == nullptr || !HavePassword() || !PasswordFits(member) ||
            std::strcmp(prepared.password, libraryState.password) != 0)
            return false;
    }
    return true;
}

// The decoder's run on the calling thread, for a member whose replay the
// application cancelled after heard notifications, or whose maker could
// not make it whole: input and output go back to where the member began,
// and the notifications already heard are passed over, the last one
// leaving the cancel the application set.
std::int16_t ExpandAgain(MemberBlock *member, std::int64_t dataStart, std::uint32_t written,
                         std::uint32_t heard, std::int16_t cancelBefore) {
    std::int16_t cancelHeard = member->cancel;
    member->cancel = cancelBefore;
    std::int64_t outputStart = StreamTell(member->outputHandle) - written;
    if (StreamSeek(member->outputHandle, outputStart, 0) != outputStart ||
        StreamSeek(member->inputHandle, dataStart, 0) != dataStart) {
        member->cancel = cancelHeard;
        SkipFrom(member, dataStart);
        return KQ_ERR_SHORT_WRITE;
    }
    NoteRoute route;
    route.muted = heard;
    route.cancelAfterMuted = cancelHeard;
    NoteRouting routing(route);
    return ExpandFromInput(member);
}

// Gives a file ahead ahead up for an output of the member's own, holding
// the first count plain bytes, as the decoder would have ahead them.
// The negative code of the replacement, or of a refused write.
std::int16_t WriteHereAfterAll(MemberBlock *member, const WrittenAhead &ahead,
                               const std::uint8_t *plain, std::uint32_t count) {
    std::int32_t output = ahead.replace(ahead.context);
    if (output < 0) return static_cast<std::int16_t>(output);
    member->outputHandle = output;
    if (count > 0 && StreamWrite(output, plain, count) != count) return KQ_ERR_SHORT_WRITE;
    return KQ_OK;
}

// Replays a prepared member: each progress notification, then the chunk
// the decoder would write after it; the bytes still unwritten before the
// closing KQ_NOTE_EXPANDED.  With ahead, the bytes are in their file
// already and only counted.  Leaves the input past the stored bytes.
std::int16_t ReplayExpansion(MemberBlock *member, const PreparedExpansion &prepared,
                             const WrittenAhead *ahead) {
    NoteLog &notes = *prepared.notes;
    const std::int64_t dataStart = prepared.dataAt;
    const std::int16_t cancelBefore = member->cancel;
    const std::uint8_t *plain = *prepared.plain;
    const std::uint32_t size = member->uncompressedSize;
    std::uint32_t written = 0;
    // A chunk as DecodeMember writes it; false when the write is refused.
    auto writeChunk = [&]() {
        std::uint32_t n = std::min<std::uint32_t>(size - written, kChunkSize);
        if (ahead == nullptr && StreamWrite(member->outputHandle, plain + written, n) != n)
            return false;
        written += n;
        return true;
    };
    // The member is decoded here after all, past the notes heard, into an
    // output of its own.
    auto expandAgain = [&](std::uint32_t heard) -> std::int16_t {
        if (ahead != nullptr) {
            std::int16_t made = WriteHereAfterAll(member, *ahead, plain, written);
            if (made < 0) {
                SkipFrom(member, dataStart);
                return made;
            }
        }
        return ExpandAgain(member, dataStart, written, heard, cancelBefore);
    };
    Engine().engineState.crc = 0xFFFFFFFFu;
    Engine().cipherOn = (member->flags & KQ_FLAG_ENCIPHERED) ? 1 : 0;
    if (Engine().cipherOn) StartCipher(libraryState.password);
    TakeStreamError(member->inputHandle);
    NoteEvent event;
    MemberBlock seen;
    std::uint32_t heard = 0;
    // The chunk after a progress note is ahead once the next note has
    // come: the other thread notes before it decodes a chunk.
    bool owed = false;
    for (; NextNote(notes, heard, event, seen); ++heard) {
        if (owed && !writeChunk()) {
            SkipFrom(member, dataStart);
            return KQ_ERR_SHORT_WRITE;
        }
        owed = false;
        if (event.code == KQ_NOTE_EXPANDED) {
            bool whole = true;
            while (whole && written < size)
                whole = writeChunk();
            if (!whole || (ahead == nullptr && !FlushFile(member->outputHandle))) {
                SkipFrom(member, dataStart);
                return KQ_ERR_SHORT_WRITE;
            }
            Engine().engineState.crc = member->storedCrc;
            Engine().engineState.plainCount = size;
            ++preparedExpansionsWritten;
            Notify(member, KQ_NOTE_EXPANDED, 0);
            SkipFrom(member, dataStart);
            return KQ_OK;
        }
        Notify(member, event.code, event.value);
        if (member->cancel != cancelBefore) {
            AbandonNoteLog(notes);
            return expandAgain(heard + 1);
        }
        owed = written < size;
    }
    // A log without its closing note (the other thread could not make the
    // member whole): it is decoded here, past what was heard.
    return expandAgain(heard);
}

}  // namespace

bool ExpandInMemory(MemberBlock *member, const std::uint8_t *stored, std::uint8_t *plain,
                    const char *password) {
    EngineContext &e = Engine();
    e.memoryMode = 1;
    e.cipherOn = (member->flags & KQ_FLAG_ENCIPHERED) ? 1 : 0;
    if (e.cipherOn) StartCipher(password);
    bool whole = StartDecoding({.storedCount = member->compressedSize, .memory = stored}) == KQ_OK;
    // The loop of DecodeMember, each chunk kept in plain instead of written:
    // the same notifications up to the same chunk where the stored bits run
    // out.
    std::uint32_t done = 0;
    const std::uint32_t size = member->uncompressedSize;
    while (whole && done < size && member->cancel != KQ_CANCEL) {
        std::uint32_t n = std::min<std::uint32_t>(size - done, kChunkSize);
        const std::uint8_t *chunk = DecodeChunk(member, static_cast<std::int32_t>(n));
        if (ReadPastStoredBytes()) {
            whole = false;
            break;
        }
        std::memcpy(plain + done, chunk, n);
        e.engineState.plainCount += n;
        done += n;
    }
    e.engineState.crc = ~e.engineState.crc;
    e.memoryMode = 0;
    e.cipherOn = 0;
    // A member whose CRC differs is reported by the calling thread, which
    // decodes it again.
    whole = whole && done == size && member->cancel == 0 && e.engineState.crc == member->storedCrc;
    if (whole) Notify(member, KQ_NOTE_EXPANDED, 0);
    return whole;
}

std::uint64_t PreparedExpansionsWritten() {
    return preparedExpansionsWritten;
}

std::int16_t ExpandMember(MemberBlock *member, SpaceAnswer *space,
                          const PreparedExpansion *prepared, const WrittenAhead *ahead) {
    if (prepared == nullptr) ahead = nullptr;
    if (!InMode(kModeIdle | kModeArchive)) {
        if (prepared != nullptr) AbandonNoteLog(*prepared->notes);
        return KQ_ERR_BUSY;
    }
    // Without an open output every byte would be dropped unnoticed.
    StreamEntry *output = FindStreamEntry(member->outputHandle);
    const char *outputName =
        ahead != nullptr ? ahead->name : (output != nullptr ? output->name : nullptr);
    std::uint32_t drive = 0;
    bool fits = outputName != nullptr && SpaceForMember(member, outputName, space, &drive);
    if (prepared != nullptr && (!fits || !PreparedFits(member, *prepared))) {
        AbandonNoteLog(*prepared->notes);
        prepared = nullptr;
    }
    if (outputName == nullptr) return KQ_ERR_BAD_HANDLE;
    if (!fits) {
        Notify(member, KQ_NOTE_NO_SPACE, drive);
        kqSkipFile(member);
        return KQ_ERR_NO_SPACE;
    }
    if (prepared != nullptr) return ReplayExpansion(member, *prepared, ahead);
    if (ahead != nullptr) {
        std::int16_t made = WriteHereAfterAll(member, *ahead, nullptr, 0);
        if (made < 0) {
            kqSkipFile(member);
            return made;
        }
    }
    return ExpandFromInput(member);
}

}  // namespace kq

using namespace kq;

extern "C" {

KQ_EXPORT int16_t KQ_API kqExpandFile(MemberBlock *member) {
    if (member == nullptr) return KQ_ERR_INVALID_ARG;
    if (member->inputHandle < 0 || member->outputHandle < 0) return KQ_ERR_BAD_HANDLE;
    return ExpandMember(member, nullptr);
}

}  // extern "C"
