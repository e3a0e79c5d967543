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
// True when name matches pattern by the shell's rules: '*' is any run of
// characters (an empty one too; it stops at nothing, so "*.gz" matches
// x.tar.gz and "*a" banana), '?' any one character, '[...]' a set as
// CheckPattern reads it (no escapes: '\' separates directories), and every
// other character itself, '/' and '\' alike.  With foldCase, ASCII letters
// match in either case.  "*.*" is no special case: it wants a dot.
bool MatchGlob(const char *pattern, const char *name, bool foldCase);
// Whether the host's file names ignore case, so that shell-style matching
// folds it too.
bool HostFoldsNameCase();

}  // namespace kq

#endif
