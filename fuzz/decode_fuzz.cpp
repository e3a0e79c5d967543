// decode_fuzz.cpp -- arbitrary stored bytes and plain lengths through the buffer expander
//
// Input: a 16-bit little-endian plain length, a byte whose value modulo 5
// shifts it left (lengths reach almost 1 MiB, yet most stay small and
// fast), then the stored stream.  Damaged data is never detected, so every
// input must yield exactly the plain length asked for, without touching
// memory outside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_buffer_mode.h"
#include "kq.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    EnterBufferModeOnce();
    if (size < 3) return 0;
    std::uint32_t plainLength = static_cast<std::uint32_t>(data[0] | (data[1] << 8))
                                << (data[2] % 5);
    // One guard byte past the plain length must survive the expansion.
    std::vector<std::uint8_t> target(plainLength + 1, 0xA5);
    std::int16_t result =
        kqBuf2BufExpand(data + 3, target.data(), static_cast<std::int32_t>(plainLength),
                        static_cast<std::int32_t>(size - 3));
    if (result != KQ_OK) std::abort();
    if (target[plainLength] != 0xA5) std::abort();
    return 0;
}
