// member_codec.h -- internals shared by the member operations
#ifndef KQ_MEMBER_MEMBER_CODEC_H
#define KQ_MEMBER_MEMBER_CODEC_H

#include <cstdint>

#include "kq.h"

namespace kq {

// The 32-bit sizes of a member header describe at most this many bytes.
constexpr std::uint64_t kMaxMemberSize = 0xFFFFFFFFu;

// The plain-copy path of kqCompressFile.  0, KQ_ERR_NO_MEMORY,
// KQ_ERR_CANCELLED, or KQ_ERR_SHORT_READ when the file ended before its
// recorded size (the member is then incomplete and must be discarded).
std::int16_t StoreMember(MemberBlock *member);

// Fills uncompressedSize, fileMode, fileTime, ownerId and groupId from the
// file behind inputHandle and sets method 2.  0, KQ_ERR_BAD_HANDLE (not an
// open stream) or KQ_ERR_TOO_LARGE (the sizes cannot describe the file; the
// block is then unchanged).
std::int16_t TakeFileStatus(MemberBlock *member);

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
