// member_header.h -- the on-disk MemberHeader and its little-endian fields
#ifndef KQ_MEMBER_MEMBER_HEADER_H
#define KQ_MEMBER_MEMBER_HEADER_H

#include <cstddef>
#include <cstdint>

#include "kq.h"

namespace kq {

constexpr std::uint8_t kHeaderMagic[4] = {0x67, 0x57, 0x04, 0x01};
constexpr std::int32_t kHeaderFixedBytes = 8;  // magic, versions, name length
constexpr std::int32_t kHeaderTailBytes = 33;  // after the name, extra length included

// Writes the low count (1..4) bytes of value, least significant first.
void PutLE(std::int32_t count, std::uint32_t value, std::uint8_t *bytes);
std::uint32_t GetLE(std::int32_t count, const std::uint8_t *bytes);

// Characters of block's name before its terminator; the field's size when
// it has none.
std::size_t NameLengthInField(const MemberBlock *block);

// kqWriteHeader with the name's length given: the first nameLength bytes of
// the name are written, NULs among them included, and nameLength is set to
// it.  kqWriteHeader passes the string's length; a copy passes the length
// the member's header held.  0, KQ_ERR_BAD_HANDLE, KQ_ERR_BAD_NAME (longer
// than a header holds: nothing written).
std::int16_t WriteHeaderWithName(MemberBlock *block, std::size_t nameLength);

}  // namespace kq

#endif
