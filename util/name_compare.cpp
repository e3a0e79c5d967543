// name_compare.cpp -- folding and comparing names
#include "util/name_compare.h"

namespace kq {

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char FoldNameChar(char c) {
    return c == '/' ? '\\' : FoldAscii(c);
}

bool SameMemberName(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (FoldNameChar(*a) != FoldNameChar(*b)) return false;
    }
    return *a == *b;
}

}  // namespace kq
