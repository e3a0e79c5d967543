// member_codec.h -- internals shared by the member operations
#ifndef KQ_MEMBER_MEMBER_CODEC_H
#define KQ_MEMBER_MEMBER_CODEC_H

#include <cstdint>

#include "core/host.h"
#include "core/note_log.h"
#include "kq.h"

namespace kq {

// The 32-bit sizes of a member header describe at most this many bytes.
constexpr std::uint64_t kMaxMemberSize = 0xFFFFFFFFu;

// What an archive run says about one of its additions.  The application's
// own kqCompressFile and kqAppendFile take the defaults.
struct Addition {
    bool replacing = false;  // the file replaces a member: its first note is KQ_NOTE_REPLACING
    bool storing = false;    // the file is stored without trying to compress it
};

// kqCompressFile and kqAppendFile for an addition of an archive run.
std::int16_t CompressAddition(MemberBlock *member, const Addition &addition);
std::int16_t AppendAddition(MemberBlock *member, const Addition &addition);

// The plain-copy path of kqCompressFile.  0, KQ_ERR_NO_MEMORY,
// KQ_ERR_CANCELLED, or KQ_ERR_SHORT_READ when the file ended before its
// recorded size (the member is then incomplete and must be discarded).
std::int16_t StoreMember(MemberBlock *member);

// Fills uncompressedSize, fileMode, fileTime, ownerId and groupId from the
// file behind inputHandle and sets method 2.  0, KQ_ERR_BAD_HANDLE (not an
// open stream) or KQ_ERR_TOO_LARGE (the sizes cannot describe the file; the
// block is then unchanged, and KQ_NOTE_TOO_LARGE was notified).  A time a
// member cannot hold is held as the nearest one it can; timeClamped, when
// given, tells whether that happened.
std::int16_t TakeFileStatus(MemberBlock *member, bool *timeClamped = nullptr);

// A file time as a member holds it: seconds since 1970, a time outside
// 1970..2106 clamped to the nearest end (clamped tells whether it was).
std::uint32_t MemberTime(std::int64_t time, bool *clamped);

// Sets the fields that TakeFileStatus sets from status; true when the time
// had to be clamped into the member's range.
bool FillFileStatus(MemberBlock *member, const host::FileStatus &status);
// Whether the two blocks hold the same size, mode, time and owners.
bool SameFileStatus(const MemberBlock *a, const MemberBlock *b);
// Whether the block's name is one that is stored without trying compression.
bool HasStoredName(const MemberBlock *member);

// The end of kqCompressFile once the stored bytes are written from start
// on: the space test, the closing notification, the check bytes.  0 or
// KQ_ERR_DISK_FULL.
std::int16_t FinishMember(MemberBlock *member, std::int64_t start);

// The free-space answer that kqExpandFile asks for every member, kept by an
// extraction for the members of one directory: the host is asked again only
// when the answer kept, less what the members since may have taken, is too
// small.  A member is refused for want of space only on a fresh answer; one
// that the kept answer lets through onto a disk filled meanwhile fails as
// its write fails.
struct SpaceAnswer {
    bool known = false;
    std::int64_t free = 0;    // bytes, less what the members since may take
    std::uint32_t drive = 0;  // as KQ_NOTE_NO_SPACE reports it
    // What files written ahead for members still to come take of the
    // volume: a fresh answer counts it as free, as it would be without them.
    std::int64_t aside = 0;
};

struct PreparedExpansion;  // below

// kqExpandFile for a block whose handles are not negative, with the
// free-space test answered from space where it can be (asked afresh when
// space is null).  With prepared, whose member is this one, its
// notifications are replayed and its plain bytes written, chunk by chunk as
// the decoder would write them, when everything it was made under still
// holds (the method, the password, the progress callback, the input at its
// stored bytes); otherwise, and when the
// application sets cancel during the replay, the member is decoded here,
// the notifications already heard passed over, and the other thread told to
// give up.  The same result, output and notifications either way.
std::int16_t ExpandMember(MemberBlock *member, SpaceAnswer *space,
                          const PreparedExpansion *prepared = nullptr,
                          const struct WrittenAhead *ahead = nullptr);
// Prepared expansions that ExpandMember wrote since the process started: the
// tests tell by it that other threads did the decoding.
std::uint64_t PreparedExpansionsWritten();

// The tag of the notes that come once compressedSize and storedCrc hold the
// encoder's figures.
constexpr std::uint32_t kSizesFinal = 1;

// Compresses the size bytes of plain into stored (room for size bytes) in
// the engine context bound to the calling thread, as kqCompressFile would
// compress a file holding them, with the block's status fields already
// filled: the same choice of method, the same stored bytes, fields and
// notifications (the first one is KQ_NOTE_COMPRESSING even for a
// replacement; timeClamped adds KQ_NOTE_TIME_CLAMPED after it, as
// FillFileStatus said).  No stream is touched.  notes is the log that the thread's
// notifications are routed to; its tag marks the notes after which the sizes
// are final.  0 with compressedSize stored bytes, or KQ_ERR_NO_MEMORY.
std::int16_t CompressInMemory(MemberBlock *member, const std::uint8_t *plain, std::uint32_t size,
                              std::uint8_t *stored, bool timeClamped, NoteLog &notes);

// A member that CompressInMemory makes, or made, on another thread.  Its
// notes are shared with that thread (NoteLog's lock), which fills taken
// before its first note, and finished, stored and ready before it closes
// the log.
struct PreparedMember {
    const MemberBlock *taken;           // the block as compression began: name and status fields
    const MemberBlock *finished;        // the block as compression left it
    NoteLog *notes;                     // its notifications
    const std::uint8_t *const *stored;  // finished->compressedSize stored bytes
    const char *const *spilled;         // the file holding them instead of stored, or null
    const bool *ready;                  // the member was made whole
    const char *password;               // the password it is enciphered under, or null
    bool notified;                      // a ProgressCallback was registered then
};

// AppendAddition for a prepared member: when the file behind inputHandle and
// the library's settings are what the member is made from, its
// notifications are replayed in order as they come, then the stored bytes
// written and the member finished as kqAppendFile would, with the same
// result and the same bytes in the output; otherwise, when the member could
// not be made whole, and when the application sets cancel during the
// replay, the file is compressed here, the notifications already heard
// passed over, and the other thread is told to give up.  Stored bytes in a
// spill file that cannot be read back whole are made again the same way.
// The result of AppendAddition.
std::int16_t AppendPrepared(MemberBlock *member, const PreparedMember &prepared,
                            const Addition &addition);
// Prepared members that AppendPrepared wrote since the process started: the
// tests tell by it that other threads did the compressing.
std::uint64_t PreparedMembersWritten();

// A compressed member that ExpandInMemory expands, or expanded, on another
// thread, for ExpandMember to replay: its notes are shared with that thread
// (NoteLog's lock), which fills plain and ready before it closes the log.
struct PreparedExpansion {
    NoteLog *notes;                    // its notifications
    const std::uint8_t *const *plain;  // uncompressedSize plain bytes
    const bool *ready;                 // expanded whole, its CRC the stored one
    const char *password;              // the password it was deciphered under, or null
    bool notified;                     // a ProgressCallback was registered then
    std::int64_t dataAt;               // where its stored bytes start in the input
};

// A prepared member whose plain bytes another thread has also written into
// a file of their own, with the member's mode and times.  ExpandMember then
// replays its notifications with the output handle at -1 and writes
// nothing, unless the member must be written here after all (what it was
// made under no longer holds, or the application cancels during the
// replay): replace then gives the written file up and returns an output
// for a new one, or a negative code, and the member goes on into that.
struct WrittenAhead {
    const char *name;  // the file, whose volume the free-space test asks about
    std::int32_t (*replace)(void *context);
    void *context;
};

// Expands the compressed member whose compressedSize stored bytes are in
// stored into plain (room for uncompressedSize bytes), in the engine
// context bound to the calling thread and with its notifications routed to
// a log, as kqExpandFile would decode them from a stream: the same
// progress notifications, up to the chunk where damaged stored bits run
// out, and KQ_NOTE_EXPANDED last, only when the member came out whole with
// its stored CRC (the result then is true).  password deciphers an
// enciphered member.  No stream is touched.
bool ExpandInMemory(MemberBlock *member, const std::uint8_t *stored, std::uint8_t *plain,
                    const char *password);

// Whether the block's name ends inside its field.  A caller's block whose
// name fills all of it is refused (KQ_ERR_BAD_NAME) before anything reads
// the name as a string.
bool NameIsTerminated(const MemberBlock *member);

// Whether the member's stored bytes hold exactly its uncompressedSize: a
// stored copy holds compressedSize bytes; a compressed member is decoded,
// writing nothing, and must neither need bits beyond its stored bytes nor
// stop before them, as kqExpandFile's CRC would find (an enciphered one only
// under a password that fits; otherwise nothing can be told, and neither
// when the heap refuses the decoder's table).  0, KQ_ERR_CRC or
// KQ_ERR_SHORT_READ.  The input stream must stand at the member's first
// stored byte; it is left wherever decoding stopped.
std::int16_t CheckDecodedSize(MemberBlock *member);

// kqCopyFile for the archive run's own members: the name is written as the
// member's header held it, nameLength bytes when a NUL inside the name puts
// nameLength beyond the string, so that such a member survives a rebuild
// whole.  kqCopyFile itself writes the string.
std::int16_t CopyMemberAsRead(std::int32_t input, std::int32_t output, MemberBlock *member);

// Whether a member of size plain bytes fits into free bytes of free space
// (-1: unknown, which fits nothing).
bool SpaceFits(std::int64_t free, std::uint32_t size);

}  // namespace kq

#endif
