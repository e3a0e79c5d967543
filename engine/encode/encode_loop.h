// encode_loop.h -- the one encode loop behind member and buffer compression
#ifndef KQ_ENGINE_ENCODE_ENCODE_LOOP_H
#define KQ_ENGINE_ENCODE_ENCODE_LOOP_H

#include <cstdint>

#include "kq.h"

namespace kq {

// Compresses the stream input into the stream output (in memory mode, the
// context's memory source into its memory sink; the handles are not used).
// Allocates the dictionary unless the context has one, and keeps it for the
// next run (kqCleanup, kqBuf2BufClose or DestroyEngineContext release it).  Records compressedSize,
// uncompressedSize (unless unpackable) and storedCrc in member.  Returns 0,
// KQ_ERR_NO_MEMORY or KQ_ERR_CANCELLED.
std::int16_t EncodeStream(MemberBlock *member, std::int32_t input, std::int32_t output);
// Compresses length (> 0) bytes of source into sink (room for length bytes)
// with the dictionary of buffer mode.  Returns 0, or KQ_ERR_NO_MEMORY when
// the item buffer cannot be had; the caller reads storedCount and unpackable.
std::int16_t EncodeMemory(const std::uint8_t *source, std::uint8_t *sink, std::uint32_t length);

}  // namespace kq

#endif
