// roundtrip_fuzz.cpp -- compress then expand arbitrary data through the buffer functions
//
// Either the data compresses to at most its own length and expands back to
// itself, or compression reports KQ_ERR_NOT_PACKED with a plain copy in the
// target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_buffer_mode.h"
#include "kq.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    EnterBufferModeOnce();
    if (size == 0 || size > (1u << 24)) return 0;
    const std::int32_t length = static_cast<std::int32_t>(size);
    // A guard byte after each buffer: the library must stay inside length.
    std::vector<std::uint8_t> packed(size + 1, 0x5A);
    std::int32_t packedLength = kqBuf2BufCompress(data, packed.data(), length);
    if (packed[size] != 0x5A) std::abort();
    if (packedLength == KQ_ERR_NOT_PACKED) {
        if (std::memcmp(packed.data(), data, size) != 0) std::abort();
        return 0;
    }
    if (packedLength <= 0 || packedLength > length) std::abort();

    std::vector<std::uint8_t> plain(size + 1, 0x5A);
    if (kqBuf2BufExpand(packed.data(), plain.data(), length, packedLength) != KQ_OK) std::abort();
    if (plain[size] != 0x5A) std::abort();
    if (std::memcmp(plain.data(), data, size) != 0) std::abort();
    return 0;
}
