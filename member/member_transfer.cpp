// member_transfer.cpp -- kqTestFile, kqSkipFile, kqCopyFile and kqAppendFile
#include <cstdint>
#include <cstring>

#include "core/heap.h"
#include "core/host.h"
#include "core/library_state.h"
#include "core/note_log.h"
#include "core/stream_table.h"
#include "engine/common/crc.h"
#include "member/chunk_copy.h"
#include "member/member_codec.h"
#include "member/member_header.h"
#include "member/password.h"

namespace kq {

namespace {

constexpr std::uint32_t kTestBufferSize = 8192;
constexpr std::uint32_t kCopyBufferSize = 4096;

// The name length the archive run's copy writes.  A header read with a NUL
// inside its name leaves nameLength beyond the string ("\0" has length 1);
// writing only the string would shorten that name, or turn the member into
// an end header and lose every member after it.  A nameLength the string
// reaches or exceeds is left over from elsewhere and the string counts.
std::size_t HeaderNameLength(const MemberBlock *member) {
    std::size_t length = NameLengthInField(member);
    if (member->nameLength > static_cast<std::int32_t>(length) &&
        member->nameLength <= KQ_MAX_STORED_NAME)
        length = static_cast<std::size_t>(member->nameLength);
    return length;
}

// Writes block's header with the first nameLength bytes of its name to
// output: the header and the stored bytes always go to the same stream,
// whatever the block's own outputHandle says.
std::int16_t WriteHeaderTo(MemberBlock *member, std::int32_t output, std::size_t nameLength) {
    std::int32_t own = member->outputHandle;
    member->outputHandle = output;
    std::int16_t r = WriteHeaderWithName(member, nameLength);
    member->outputHandle = own;
    return r;
}

std::int16_t CopyWithName(std::int32_t input, std::int32_t output, MemberBlock *member,
                          std::size_t nameLength) {
    if (input < 0 || output < 0) return KQ_ERR_BAD_HANDLE;
    // A header without a name is an end header: written here it would hide
    // every member that follows it.
    if (nameLength == 0) return KQ_ERR_BAD_NAME;
    ChunkBuffer buffer = TakeChunkBuffer(kCopyBufferSize);
    if (buffer.bytes == nullptr) return KQ_ERR_NO_MEMORY;

    std::int16_t result = WriteHeaderTo(member, output, nameLength);
    if (result == KQ_OK) {
        result = CopyChunks({.member = member,
                             .source = input,
                             .target = output,
                             .count = member->compressedSize,
                             .buffer = buffer,
                             .note = KQ_NOTE_COPYING})
                     .result;
    }
    ReleaseChunkBuffer(buffer);
    return result;
}

// kqAppendFile's last step: the header at start is rewritten with the
// member's final fields; after a failure the stream then ends just after it.
std::int16_t RewriteHeader(MemberBlock *member, std::int64_t start, std::int16_t result) {
    std::int32_t output = member->outputHandle;
    if (result < 0) {
        // The caller cuts the output back to start; the header there is
        // rewritten so that the stream ends just after it.
        StreamSeek(output, start, 0);
        kqWriteHeader(member);
        return result;
    }
    std::int64_t end = StreamTell(output);
    StreamSeek(output, start, 0);
    kqWriteHeader(member);
    StreamSeek(output, end, 0);
    return result;
}

std::uint64_t preparedMembersWritten = 0;

// Whether the prepared member is made from what kqAppendFile would read
// now: the same file status, name class, password and callback.
bool StillFits(const MemberBlock *member, const PreparedMember &prepared) {
    if (!SameFileStatus(member, prepared.taken)) return false;
    if (HasStoredName(member) != HasStoredName(prepared.taken)) return false;
    if (HasProgressCallback() != prepared.notified) return false;
    const char *password = HavePassword() ? libraryState.password : nullptr;
    if ((password == nullptr) != (prepared.password == nullptr)) return false;
    return password == nullptr || std::strcmp(password, prepared.password) == 0;
}

// The fields that compressing a member changes, from the prepared block.
void TakeCompressedFields(MemberBlock *member, const MemberBlock &from, bool sizesFinal) {
    member->uncompressedSize = from.uncompressedSize;
    member->method = from.method;
    member->flags = (member->flags & ~KQ_FLAG_ENCIPHERED) | (from.flags & KQ_FLAG_ENCIPHERED);
    if (sizesFinal) {
        member->compressedSize = from.compressedSize;
        member->storedCrc = from.storedCrc;
    }
}

// Compresses the member again on this thread, as AppendAddition, passing over
// the first heard notifications: the application set cancel in the last of
// them, and hears everything after it.
std::int16_t AppendAgain(MemberBlock *member, std::int64_t start, std::uint32_t heard,
                         const Addition &addition) {
    StreamSeek(member->outputHandle, start, 0);
    NoteRoute route;
    route.muted = heard;
    route.cancelAfterMuted = member->cancel;
    member->cancel = 0;
    NoteRouting routing(route);
    return AppendAddition(member, addition);
}

// Copies size stored bytes from the spill file name to the output; false
// when the file cannot be opened or read whole (what was copied is then
// written over by the member made again).
bool CopySpilled(std::int32_t output, const char *name, std::uint32_t size) {
    constexpr std::size_t kChunk = 1u << 16;
    auto *buffer = static_cast<std::uint8_t *>(HeapAllocate(kChunk));
    host::Stream *stream = buffer != nullptr ? host::OpenStream(name, "rb") : nullptr;
    bool whole = stream != nullptr;
    for (std::uint32_t left = size; whole && left > 0;) {
        std::size_t chunk = left < kChunk ? left : kChunk;
        whole = host::ReadBlock(stream, buffer, chunk) == chunk;
        // Unchecked, as the encoder's own writes: the space test measures them.
        if (whole) StreamWrite(output, buffer, chunk);
        left -= static_cast<std::uint32_t>(chunk);
    }
    if (stream != nullptr) host::CloseStream(stream);
    HeapRelease(buffer);
    return whole;
}

// What the other thread is told when its member will not be used.
std::int16_t AppendInstead(MemberBlock *member, const PreparedMember &prepared,
                           const Addition &addition) {
    AbandonNoteLog(*prepared.notes);
    return AppendAddition(member, addition);
}

}  // namespace

std::int16_t CopyMemberAsRead(std::int32_t input, std::int32_t output, MemberBlock *member) {
    return CopyWithName(input, output, member, HeaderNameLength(member));
}

std::int16_t AppendPrepared(MemberBlock *member, const PreparedMember &prepared,
                            const Addition &addition) {
    if (member == nullptr || member->inputHandle < 0 || member->outputHandle < 0 ||
        !InMode(kModeIdle | kModeArchive) || !NameIsTerminated(member))
        return AppendInstead(member, prepared, addition);
    if (std::int16_t r = TakeFileStatus(member); r < 0) {
        AbandonNoteLog(*prepared.notes);
        return r;
    }
    std::int32_t output = member->outputHandle;
    if (FindStreamEntry(output) == nullptr) return AppendInstead(member, prepared, addition);
    // The first note comes once taken is filled; a member that could not
    // even begin closes its log without one.
    NoteLog &notes = *prepared.notes;
    NoteEvent event;
    MemberBlock seen;
    bool more = NextNote(notes, 0, event, seen);
    if (!more || !StillFits(member, prepared)) return AppendInstead(member, prepared, addition);

    std::int64_t start = StreamTell(output);
    if (start < 0) return AppendInstead(member, prepared, addition);
    if (std::int16_t r = kqWriteHeader(member); r < 0) {
        AbandonNoteLog(notes);
        return r;
    }
    std::int64_t dataStart = StreamTell(output);
    std::uint32_t heard = 0;
    for (; more; more = NextNote(notes, heard, event, seen)) {
        TakeCompressedFields(member, seen, event.tag == kSizesFinal);
        std::int32_t code = event.code;
        if (heard == 0 && addition.replacing) code = KQ_NOTE_REPLACING;
        Notify(member, code, event.value);
        ++heard;
        if (member->cancel != 0) {
            AbandonNoteLog(notes);
            return AppendAgain(member, start, heard, addition);
        }
    }
    // The log is closed: the other thread has finished.
    if (!*prepared.ready || notes.refused) return AppendAgain(member, start, heard, addition);
    const MemberBlock &finished = *prepared.finished;
    TakeCompressedFields(member, finished, true);
    member->headerBytes[1] = finished.headerBytes[1];
    member->headerBytes[2] = finished.headerBytes[2];

    if (*prepared.spilled != nullptr) {
        if (!CopySpilled(output, *prepared.spilled, member->compressedSize))
            return AppendAgain(member, start, heard, addition);
    } else {
        // Unchecked, as the encoder's own writes: the space test measures them.
        StreamWrite(output, *prepared.stored, member->compressedSize);
    }
    ++preparedMembersWritten;
    return RewriteHeader(member, start, FinishMember(member, dataStart));
}

std::uint64_t PreparedMembersWritten() {
    return preparedMembersWritten;
}

std::int16_t AppendAddition(MemberBlock *member, const Addition &addition) {
    if (member == nullptr) return KQ_ERR_INVALID_ARG;
    if (member->inputHandle < 0 || member->outputHandle < 0) return KQ_ERR_BAD_HANDLE;
    // Refusals that kqCompressFile would make come before the provisional
    // header, so nothing is written for them.
    if (!InMode(kModeIdle | kModeArchive)) return KQ_ERR_BUSY;
    if (std::int16_t r = TakeFileStatus(member); r < 0) return r;

    std::int64_t start = StreamTell(member->outputHandle);
    if (start < 0) return KQ_ERR_BAD_HANDLE;
    if (std::int16_t r = kqWriteHeader(member); r < 0) return r;
    return RewriteHeader(member, start, CompressAddition(member, addition));
}

}  // namespace kq

using namespace kq;

extern "C" {

KQ_EXPORT int16_t KQ_API kqTestFile(MemberBlock *member) {
    if (member == nullptr) return KQ_ERR_INVALID_ARG;
    if (member->inputHandle < 0) return KQ_ERR_BAD_HANDLE;
    if (member->nameLength == 0) return KQ_ERR_END_OF_ARCHIVE;
    ChunkBuffer buffer = TakeChunkBuffer(kTestBufferSize);
    if (buffer.bytes == nullptr) return KQ_ERR_NO_MEMORY;

    Notify(member, KQ_NOTE_TESTING, 0);
    std::int64_t dataStart = StreamTell(member->inputHandle);
    ChunkCopied read = CopyChunks({.member = member,
                                   .source = member->inputHandle,
                                   .count = member->compressedSize,
                                   .buffer = buffer,
                                   .crc = ChunkCrc::kAsRead,
                                   .note = KQ_NOTE_TESTING});
    ReleaseChunkBuffer(buffer);
    // A caller goes on from the member's data after any outcome, a short
    // read included: kqNext skips from there to the next header.
    if (read.result != KQ_OK) {
        StreamSeek(member->inputHandle, dataStart, 0);
        return read.result;
    }
    std::uint32_t crc = ~read.crc;
    // The CRC covers the stored bytes only: a header that promises more or
    // fewer plain bytes than they hold passes it, and is caught by the size
    // check.
    std::int16_t result = KQ_ERR_CRC;
    if (crc == member->storedCrc) {
        StreamSeek(member->inputHandle, dataStart, 0);
        result = CheckDecodedSize(member);
    }
    StreamSeek(member->inputHandle, dataStart, 0);
    Notify(member, KQ_NOTE_TESTED, crc);
    return result;
}

KQ_EXPORT int16_t KQ_API kqSkipFile(MemberBlock *member) {
    if (member == nullptr) return KQ_ERR_INVALID_ARG;
    std::int64_t here = StreamTell(member->inputHandle);
    if (here < 0) return KQ_ERR_FAILED;
    // Always forward: a size of 2 GiB or more taken as a negative offset
    // would lead back into the archive, to the member's own header even,
    // and a listing would never end.
    std::int64_t target = here + static_cast<std::int64_t>(member->compressedSize);
    return StreamSeek(member->inputHandle, target, 0) < 0 ? KQ_ERR_FAILED : KQ_OK;
}

KQ_EXPORT int16_t KQ_API kqCopyFile(int32_t input, int32_t output, MemberBlock *member) {
    if (member == nullptr) return KQ_ERR_INVALID_ARG;
    // The name is the block's string, as kqWriteHeader writes it: a caller
    // who renamed the member in its block gets the new name, whatever
    // nameLength was left from the old one.
    return CopyWithName(input, output, member, NameLengthInField(member));
}

KQ_EXPORT int16_t KQ_API kqAppendFile(MemberBlock *member) {
    return AppendAddition(member, {});
}

}  // extern "C"
