// display.cpp -- thousands-separated numbers, compression ratios and the spinner
#include <cstdint>
#include <cstring>
#include <limits>

#include "kq.h"

namespace kq {

// The text of the last kqFormatLong call and the spinner's position.
struct DisplayState {
    char formatBuffer[24] = {};
    std::uint32_t twirlPosition = 0;
};

DisplayState displayState;

namespace {

constexpr char kSpinner[4] = {'-', '\\', '|', '/'};
constexpr std::uint32_t kGroupDivisors[4] = {1000000000u, 1000000u, 1000u, 1u};

// Appends the groups of magnitude, three digits each, comma-separated, with
// the leading zeros of the first group dropped; returns the new end.
char *AppendGroups(char *out, std::uint32_t magnitude) {
    char *start = out;
    bool started = false;
    for (std::uint32_t divisor : kGroupDivisors) {
        std::uint32_t group = magnitude / divisor;
        magnitude %= divisor;
        if (group == 0 && !started) continue;
        started = true;
        *out++ = static_cast<char>('0' + group / 100);
        *out++ = static_cast<char>('0' + group / 10 % 10);
        *out++ = static_cast<char>('0' + group % 10);
        if (divisor != 1) *out++ = ',';
    }
    std::size_t zeros = 0;
    while (zeros < 2 && start + zeros < out && start[zeros] == '0')
        ++zeros;
    std::memmove(start, start + zeros, static_cast<std::size_t>(out - start) - zeros);
    out -= zeros;
    if (out == start) *out++ = '0';
    return out;
}

}  // namespace

}  // namespace kq

extern "C" {

KQ_EXPORT const char *KQ_API kqFormatLong(int32_t value) {
    char *out = kq::displayState.formatBuffer;
    // The magnitude in 32 unsigned bits holds even that of INT32_MIN.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    out = kq::AppendGroups(out, magnitude);
    *out = '\0';
    return kq::displayState.formatBuffer;
}

// The product is formed in 64 bits, so every 32-bit compressed size gives
// the exact percentage; a ratio beyond INT32_MAX (a member many times
// larger than its source) is reported as INT32_MAX.  A null block is an
// invalid argument.
KQ_EXPORT int32_t KQ_API kqRatio(const MemberBlock *block) {
    if (block == nullptr) return KQ_ERR_INVALID_ARG;
    if (block->uncompressedSize == 0) return 100;
    std::uint64_t ratio = std::uint64_t{block->compressedSize} * 100u / block->uncompressedSize;
    constexpr std::uint64_t kMax = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(ratio > kMax ? kMax : ratio);
}

KQ_EXPORT int32_t KQ_API kqTwirl(void) {
    std::uint32_t &position = kq::displayState.twirlPosition;
    ++position;
    if (position > 3) position = 0;
    return kq::kSpinner[position];
}

}  // extern "C"
