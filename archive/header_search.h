// header_search.h -- finding member headers behind leading data, and members by name
#ifndef KQ_ARCHIVE_HEADER_SEARCH_H
#define KQ_ARCHIVE_HEADER_SEARCH_H

#include <cstdint>

#include "kq.h"

namespace kq {

constexpr std::int32_t kHeaderSearchLimit = 200000;
constexpr std::int32_t kHeaderSearchChunk = 6144;

// With a name: opens it and searches from offset 0; without (null): searches
// handle from its position.  Returns the offset of the first header magic,
// or KQ_ERR_NO_MEMORY, KQ_ERR_NO_FILE, KQ_ERR_NOT_ARCHIVE, KQ_ERR_INVALID_ARG,
// KQ_ERR_CANCELLED.  Offsets are 64-bit: a search may start anywhere in an
// archive of any size.
std::int64_t FindFirstHeader(const char *name, std::int32_t handle);
// Offset at which bytes begin; KQ_ERR_NOT_ARCHIVE when they do not occur
// (within limit), KQ_ERR_INVALID_ARG for no bytes, KQ_ERR_NO_MEMORY,
// KQ_ERR_CANCELLED.  The stream is left where it was.  limit 0: no limit.
std::int64_t ScanForBytes(std::int32_t handle, const std::uint8_t *bytes, std::int32_t length,
                          std::int32_t limit);
// KQ_OK when a member called name exists in block's input stream, KQ_ERR_FAILED
// when not, KQ_ERR_NO_MEMORY (also when the header search ran out of memory, so
// the answer is unknown), KQ_ERR_INVALID_ARG for a null block or name.  The
// stream position is unchanged.
std::int16_t FindMember(const MemberBlock *block, const char *name);

}  // namespace kq

#endif
