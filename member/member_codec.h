// member_codec.h -- internals shared by the member operations
#ifndef KQ_MEMBER_MEMBER_CODEC_H
#define KQ_MEMBER_MEMBER_CODEC_H

#include <cstdint>

#include "kq.h"

namespace kq {

// The plain-copy path of kqCompressFile.  0, KQ_ERR_NO_MEMORY or
// KQ_ERR_CANCELLED.
std::int16_t StoreMember(MemberBlock *member);

}  // namespace kq

#endif
