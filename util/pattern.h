// pattern.h -- wildcard syntax check and the one-pass matcher
#ifndef KQ_UTIL_PATTERN_H
#define KQ_UTIL_PATTERN_H

#include <cstdint>

namespace kq {

// True when specification is a well-formed pattern; false for a null one,
// one that a '\' ends, one with a range that lacks its upper end, or one
// with a set that is not closed.
bool CheckPattern(const char *specification);
// True when c satisfies the set that begins at its '['.
bool MatchSet(const char *set, char c);
// True when name matches pattern (false when either is null).  A pattern
// equal to "*.*" (any case) is rewritten in place to "*".
bool MatchPattern(char *pattern, const char *name);

}  // namespace kq

#endif
