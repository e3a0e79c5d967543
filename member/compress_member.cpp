// compress_member.cpp -- kqCompressFile and StoreMember: one file into a member's stored bytes
#include <cstring>
#include <string_view>

#include "core/host.h"
#include "core/library_state.h"
#include "core/stream_table.h"
#include "engine/common/byte_io.h"
#include "engine/common/crc.h"
#include "engine/common/engine_context.h"
#include "engine/common/stream_cipher.h"
#include "engine/encode/encode_loop.h"
#include "member/chunk_copy.h"
#include "member/member_codec.h"
#include "member/password.h"

namespace kq {

namespace {

// Archives whose contents are already compressed: stored without trying.
constexpr std::string_view kStoredExtensions = ".ARQ.ZIP.ZOO.ARC.ARJ.LBR.PAK.LZH.CAB";
constexpr std::uint32_t kStoreBufferSize = 4096;
constexpr std::uint32_t kProgressEveryChunks = 2;

// The extension (last '.' to the end) is compared case-sensitively, so
// ".ZIP" is stored and ".zip" is compressed.  name holds a terminator.
bool HasStoredExtension(const char *name) {
    std::string_view whole(name);
    std::size_t dot = whole.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view extension = whole.substr(dot);
    if (extension.size() != 4) return false;
    std::size_t at = kStoredExtensions.find(extension);
    return at != std::string_view::npos && at % 4 == 0;
}

// Sets the cipher up for a member written now: on under a non-empty
// password, off otherwise.
void StartMemberCipher(MemberBlock *member) {
    member->flags &= ~KQ_FLAG_ENCIPHERED;
    Engine().cipherOn = 0;
    if (HavePassword()) {
        Engine().cipherOn = 1;
        member->flags |= KQ_FLAG_ENCIPHERED;
        StartCipher(libraryState.password);
    }
}

// True when the output did not receive every stored byte.  Seeking to the
// current position flushes the stream's buffer first, so a write that the
// file system refused shows here rather than after the member is recorded.
bool OutputIsShort(MemberBlock *member, std::int64_t start) {
    std::int64_t position = StreamSeek(member->outputHandle, 0, 1);
    return position < start + static_cast<std::int64_t>(member->compressedSize);
}

}  // namespace

bool NameIsTerminated(const MemberBlock *member) {
    return std::memchr(member->name, '\0', sizeof member->name) != nullptr;
}

// A member's time is unsigned 32-bit seconds since 1970: from 1970-01-01
// 00:00:00 to 2106-02-07 06:28:15 UTC.  A time outside is held as the
// nearest one inside, never wrapped around to the other end.
std::uint32_t MemberTime(std::int64_t time, bool *clamped) {
    constexpr std::int64_t kLatest = 0xFFFFFFFF;
    *clamped = time < 0 || time > kLatest;
    if (time < 0) return 0;
    return static_cast<std::uint32_t>(time > kLatest ? kLatest : time);
}

bool FillFileStatus(MemberBlock *member, const host::FileStatus &status) {
    bool clamped = false;
    member->uncompressedSize = static_cast<std::uint32_t>(status.size);
    member->fileMode = status.mode;
    member->fileTime = MemberTime(status.writeTime, &clamped);
    member->ownerId = status.ownerId;
    member->groupId = status.groupId;
    member->method = KQ_METHOD_COMPRESSED;
    return clamped;
}

bool SameFileStatus(const MemberBlock *a, const MemberBlock *b) {
    return a->uncompressedSize == b->uncompressedSize && a->fileMode == b->fileMode &&
           a->fileTime == b->fileTime && a->ownerId == b->ownerId && a->groupId == b->groupId;
}

std::int16_t TakeFileStatus(MemberBlock *member, bool *timeClamped) {
    host::FileStatus status;
    std::int16_t r = StreamFileStatus(member->inputHandle, &status);
    if (r == KQ_ERR_BAD_HANDLE) return r;
    if (r != KQ_OK) {
        // The name no longer leads to the file (removed or renamed since it
        // was opened): its size still comes from the open stream.
        std::int64_t end = StreamLength(member->inputHandle);
        if (end < 0) return KQ_ERR_BAD_HANDLE;
        status = host::FileStatus{};
        status.mode = host::kModeRegular;
        status.size = end;
    }
    if (status.size < 0 || static_cast<std::uint64_t>(status.size) > kMaxMemberSize) {
        // Told by name: the result alone cannot say which file of a run it was.
        Notify(member, KQ_NOTE_TOO_LARGE, 0);
        return KQ_ERR_TOO_LARGE;
    }
    bool clamped = FillFileStatus(member, status);
    if (timeClamped != nullptr) *timeClamped = clamped;
    return KQ_OK;
}

std::int16_t StoreMember(MemberBlock *member) {
    ChunkBuffer buffer = TakeChunkBuffer(kStoreBufferSize, member);
    if (buffer.bytes == nullptr) return KQ_ERR_NO_MEMORY;
    StartMemberCipher(member);

    // The file is read through the encoder's own source, as the attempt to
    // compress it was.  A file that shrank since its size was taken would
    // leave stale buffer bytes in the member: the copy stops and says so.
    // Writes are not checked here: the space test of kqCompressFile measures
    // the output once the copy is done.
    // In memory mode (a member compressed ahead) the bytes go to the memory
    // sink, as the encoder's would.
    const bool memory = Engine().memoryMode != 0;
    ChunkCopied copied =
        CopyChunks({.member = member,
                    .source = member->inputHandle,
                    .target = memory ? kNoTarget : member->outputHandle,
                    .memoryTarget = memory ? Engine().engineState.memoryOutput : nullptr,
                    .count = member->uncompressedSize,
                    .buffer = buffer,
                    .read = SourceBlock,
                    .crc = ChunkCrc::kAsWritten,
                    .cipher = ChunkCipher::kEncipher,
                    .writesChecked = false,
                    .stopsOnCancel = true,
                    .note = KQ_NOTE_COMPRESSING,
                    .noteEvery = kProgressEveryChunks});
    ReleaseChunkBuffer(buffer);
    Engine().engineState.crc = copied.crc;
    Engine().engineState.plainCount = copied.done;
    Engine().engineState.storedCount = copied.done;
    member->storedCrc = ~Engine().engineState.crc;
    // A copy cut short records what it wrote; the caller discards it.
    member->compressedSize =
        copied.result == KQ_OK ? member->uncompressedSize : Engine().engineState.storedCount;
    if (member->flags & KQ_FLAG_ENCIPHERED) MakeCheckBytes(member);
    return copied.result;
}

bool HasStoredName(const MemberBlock *member) {
    return HasStoredExtension(member->name);
}

std::int16_t FinishMember(MemberBlock *member, std::int64_t start) {
    StreamEntry *entry = FindStreamEntry(member->outputHandle);
    if (entry != nullptr) {
        // Short outputs are reported only on fixed media.
        std::uint32_t drive = host::DriveOf(entry->name);
        if (!host::IsRemovable(entry->name) && OutputIsShort(member, start)) {
            StreamSeek(member->outputHandle, start, 0);
            Notify(member, KQ_NOTE_DISK_FULL, drive);
            return KQ_ERR_DISK_FULL;
        }
    }

    Notify(member, KQ_NOTE_COMPRESSED, 0);
    if (member->flags & KQ_FLAG_ENCIPHERED) MakeCheckBytes(member);
    return KQ_OK;
}

std::int16_t CompressInMemory(MemberBlock *member, const std::uint8_t *plain, std::uint32_t size,
                              std::uint8_t *stored, bool timeClamped, NoteLog &notes) {
    EngineContext &e = Engine();
    // Replayed as KQ_NOTE_REPLACING when the member replaces one.
    Notify(member, KQ_NOTE_COMPRESSING, 0);
    if (timeClamped) Notify(member, KQ_NOTE_TIME_CLAMPED, member->fileTime);
    StartMemberCipher(member);
    e.memoryMode = 1;
    e.engineState.memoryInput = plain;
    e.engineState.memoryInputLeft = size;
    e.engineState.memoryOutput = stored;
    e.engineState.unpackable = HasStoredExtension(member->name) ? 1 : 0;
    std::int16_t r = KQ_OK;
    if (!e.engineState.unpackable) {
        r = EncodeStream(member, -1, -1);
        notes.tag = kSizesFinal;
    }
    if (r == KQ_OK && e.engineState.unpackable) {
        member->method = KQ_METHOD_STORED;
        e.engineState.memoryInput = plain;
        e.engineState.memoryInputLeft = size;
        e.engineState.memoryOutput = stored;
        r = StoreMember(member);
    }
    e.memoryMode = 0;
    e.cipherOn = 0;
    return r;
}

std::int16_t CompressAddition(MemberBlock *member, const Addition &addition) {
    if (member == nullptr) return KQ_ERR_INVALID_ARG;
    if (member->inputHandle < 0 || member->outputHandle < 0) return KQ_ERR_BAD_HANDLE;
    // Stored bytes written to a handle that names no stream would be lost
    // without a trace.
    if (FindStreamEntry(member->outputHandle) == nullptr) return KQ_ERR_BAD_HANDLE;
    if (!NameIsTerminated(member)) return KQ_ERR_BAD_NAME;
    // The engine would read and write memory pointers in buffer mode, and
    // the dictionary belongs to buffer mode.
    if (!InMode(kModeIdle | kModeArchive)) return KQ_ERR_BUSY;
    bool timeClamped = false;
    if (std::int16_t r = TakeFileStatus(member, &timeClamped); r < 0) return r;

    Notify(member, addition.replacing ? KQ_NOTE_REPLACING : KQ_NOTE_COMPRESSING, 0);
    if (timeClamped) Notify(member, KQ_NOTE_TIME_CLAMPED, member->fileTime);
    StartMemberCipher(member);
    std::int64_t start = StreamTell(member->outputHandle);
    // The encoder takes a failed read for the end of the file, which would
    // record a shortened file as a sound member: a failure left by an
    // earlier call must not count against this one.
    TakeStreamError(member->inputHandle);

    Engine().engineState.unpackable = HasStoredExtension(member->name) || addition.storing ? 1 : 0;
    if (!Engine().engineState.unpackable) {
        std::int16_t r = EncodeStream(member, member->inputHandle, member->outputHandle);
        // Like a stored copy that was cut short, a failed read is returned
        // without a notification of its own.
        if (r == KQ_OK && TakeStreamError(member->inputHandle)) return KQ_ERR_SHORT_READ;
        if (r < 0) {
            Notify(member, r, 0);
            return r;
        }
    }
    if (Engine().engineState.unpackable) {
        member->method = KQ_METHOD_STORED;
        StreamSeek(member->inputHandle, 0, 0);
        StreamSeek(member->outputHandle, start, 0);
        // A cancelled or cut-short copy must not pass for a whole member.
        std::int16_t r = StoreMember(member);
        if (r == KQ_ERR_CANCELLED) Notify(member, KQ_NOTE_CANCELLED, 0);
        if (r < 0) return r;
    }

    return FinishMember(member, start);
}

}  // namespace kq

using namespace kq;

extern "C" {

KQ_EXPORT int16_t KQ_API kqCompressFile(MemberBlock *member) {
    return CompressAddition(member, {});
}

}  // extern "C"
