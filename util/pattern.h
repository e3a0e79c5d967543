// pattern.h -- wildcard syntax check and the one-pass matcher
#ifndef KQ_UTIL_PATTERN_H
#define KQ_UTIL_PATTERN_H

#include <cstdint>

namespace kq {

// 0 valid, -1 a '\' ends the string, -2 a range lacks its upper end, -3 a
// set is not closed.
std::int16_t CheckPattern(const char *specification);
// 0 when c satisfies the set that begins at its '[', 1 when not.
std::int32_t MatchSet(const char *set, char c);
// 0 match, -1 no match.  A pattern equal to "*.*" (any case) is rewritten
// in place to "*".
std::int32_t MatchPattern(char *pattern, const char *name);

}  // namespace kq

#endif
