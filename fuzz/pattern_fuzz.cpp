// pattern_fuzz.cpp -- the pattern check and the matcher on arbitrary text
//
// Input: a pattern, a NUL, then a name.  A pattern that passes the check is
// matched against the name, against itself and against the empty name; the
// matcher reads nothing past either terminator.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 4096) return 0;
    const std::uint8_t *split = static_cast<const std::uint8_t *>(std::memchr(data, 0, size));
    std::size_t patternLength = split != nullptr ? static_cast<std::size_t>(split - data) : size;
    // Exact-size copies, so that the sanitizer sees any read past the end.
    std::vector<char> pattern(data, data + patternLength);
    pattern.push_back(0);
    std::vector<char> name;
    if (split != nullptr) name.assign(split + 1, data + size);
    name.push_back(0);

    if (!kq::CheckPattern(pattern.data())) return 0;
    std::vector<char> copy = pattern;
    kq::MatchPattern(pattern.data(), name.data());
    kq::MatchPattern(pattern.data(), "");
    kq::MatchPattern(pattern.data(), copy.data());
    // The rewrite of "*.*" leaves a pattern that still passes the check.
    if (!kq::CheckPattern(pattern.data())) __builtin_trap();
    return 0;
}
