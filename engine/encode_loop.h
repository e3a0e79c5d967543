// encode_loop.h -- the one encode loop behind member and buffer compression
#ifndef KQ_ENGINE_ENCODE_LOOP_H
#define KQ_ENGINE_ENCODE_LOOP_H

#include <cstdint>

#include "kq.h"

namespace kq {

// Compresses engineInput into engineOutput (stream mode).  Allocates and
// releases the dictionary.  Records compressedSize, uncompressedSize (unless
// unpackable) and storedCrc in member.  Returns 0, KQ_ERR_NO_MEMORY or
// KQ_ERR_CANCELLED.
std::int16_t EncodeStream(MemberBlock *member);
// Compresses length (> 0) bytes of source into sink (room for length bytes)
// with the dictionary of buffer mode.  Returns 0, or KQ_ERR_NO_MEMORY when
// the item buffer cannot be had; the caller reads packedCount and unpackable.
std::int16_t EncodeMemory(const std::uint8_t *source, std::uint8_t *sink, std::uint32_t length);

}  // namespace kq

#endif
