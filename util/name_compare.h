// name_compare.h -- when two names are the same: ASCII folding and separators
#ifndef KQ_UTIL_NAME_COMPARE_H
#define KQ_UTIL_NAME_COMPARE_H

namespace kq {

// ASCII case folding: 'A'..'Z' become 'a'..'z', every other byte stays, in
// any locale the application may have set.
char FoldAscii(char c);
// FoldAscii, with '/' made '\' on every host.
char FoldNameChar(char c);
// The library's one rule for member names: the same when they agree over
// their whole length after FoldNameChar, so "SRC/a.c" and "src\A.C" are one
// member and a name is never the same as its prefix.
bool SameMemberName(const char *a, const char *b);

}  // namespace kq

#endif
