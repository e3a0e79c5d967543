// pattern.cpp -- the wildcard syntax check and the one-pass, case-sensitive matcher
#include "util/pattern.h"

#include <cstring>

#include "core/host.h"
#include "util/paths.h"

namespace kq {

namespace {

// Set members compare as signed 8-bit values.
std::int8_t Signed(char c) {
    return static_cast<std::int8_t>(c);
}

// "*.*": every name, dotted or not (no letters, so case cannot matter).
bool IsEveryName(const char *pattern) {
    return pattern[0] == '*' && pattern[1] == '.' && pattern[2] == '*' && pattern[3] == '\0';
}

// Steps over one set member (a character, or '\' and one) at p; null when
// the string ends inside it.
const char *SkipMember(const char *p) {
    if (*p == '\\') ++p;
    return *p == '\0' ? nullptr : p + 1;
}

// Checks the set that begins after its '['; true when it is closed and
// every range has its upper end, and end is then just past its ']'.
bool CheckSet(const char *p, const char *&end) {
    for (;;) {
        if (*p == '\0') return false;
        if (*p == ']') {
            end = p + 1;
            return true;
        }
        p = SkipMember(p);
        if (p == nullptr) return false;
        if (*p != '-') continue;
        ++p;
        if (*p == '\0' || *p == ']') return false;
        p = SkipMember(p);
        if (p == nullptr) return false;
    }
}

// Where a pattern continues after the set at its '[': past the first ']',
// or at the end of a set that was never closed.
const char *AfterSet(const char *set) {
    const char *close = std::strchr(set + 1, ']');
    return close != nullptr ? close + 1 : set + std::strlen(set);
}

// Moves name to just past the first character that accepts; false when
// none is left.
template <class Accepts>
bool ConsumeFirst(const char *&name, Accepts accepts) {
    while (*name != '\0' && !accepts(*name))
        ++name;
    if (*name == '\0') return false;
    ++name;
    return true;
}

}  // namespace

bool CheckPattern(const char *specification) {
    if (specification == nullptr) return false;  // no pattern at all: refused
    const char *p = specification;
    while (*p != '\0') {
        if (*p == '\\') {
            if (p[1] == '\0') return false;
            p += 2;
        } else if (*p == '[') {
            const char *end = nullptr;
            if (!CheckSet(p + 1, end)) return false;
            p = end;
        } else {
            ++p;
        }
    }
    return true;
}

// A set that the syntax check never saw may lack its ']' or a range's upper
// end; it then accepts nothing (and is read no further than the pattern's
// end).  The whole set is read either way, so a malformed one never
// accepts by luck of an early member.
bool MatchSet(const char *set, char c) {
    const char *p = set + 1;
    bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    bool found = false;
    while (*p != ']') {
        if (*p == '\0') return false;
        if (p[1] == '-') {
            if (p[2] == '\0' || p[2] == ']') return false;
            found = found || (Signed(*p) <= Signed(c) && Signed(c) <= Signed(p[2]));
            p += 3;
        } else {
            found = found || *p == c;
            ++p;
        }
    }
    return found != negated;
}

bool MatchPattern(char *pattern, const char *name) {
    if (pattern == nullptr || name == nullptr) return false;
    if (IsEveryName(pattern)) pattern[1] = '\0';
    const char *p = pattern;
    std::int32_t pendingStars = 0;
    bool failed = false;
    while (*p != '\0' && *name != '\0' && !failed) {
        char element = *p;
        if (element == '*') {
            ++pendingStars;
            ++p;
        } else if (element == '+') {
            ++name;
            ++pendingStars;
            ++p;
        } else if (element == '?') {
            ++name;
            if (pendingStars > 0) --pendingStars;
            ++p;
        } else if (element == '[') {
            auto accepts = [p](char c) { return MatchSet(p, c); };
            if (pendingStars == 0) {
                failed = !accepts(*name++);
            } else {
                failed = !ConsumeFirst(name, accepts);
                pendingStars = 0;
            }
            p = AfterSet(p);
        } else {
            auto accepts = [element](char c) { return c == element; };
            if (pendingStars == 0) {
                failed = !accepts(*name++);
            } else {
                failed = !ConsumeFirst(name, accepts);
                pendingStars = 0;
            }
            ++p;
        }
    }
    if (pendingStars > 0) name += std::strlen(name);
    while (*p == '*')
        ++p;
    return !failed && *p == '\0' && *name == '\0';
}

namespace {

char GlobChar(char c, bool foldCase) {
    if (c == '/') return '\\';
    return foldCase ? FoldNameChar(c) : c;
}

// The set that begins after its '[' (and a '!' or '^'); end is then just
// past its ']'.  False when it is not closed: the '[' is then an ordinary
// character.
bool GlobSet(const char *p, char c, bool foldCase, const char *&end) {
    bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    auto u = [foldCase](char x) { return static_cast<unsigned char>(GlobChar(x, foldCase)); };
    unsigned char wanted = u(c);
    bool found = false;
    while (*p != ']') {
        if (*p == '\0') return false;
        if (p[1] == '-' && p[2] != '\0' && p[2] != ']') {
            found = found || (u(p[0]) <= wanted && wanted <= u(p[2]));
            p += 3;
        } else {
            found = found || u(*p) == wanted;
            ++p;
        }
    }
    end = p + 1;
    return found != negated;
}

// Whether the pattern element at p accepts c; next is then the element
// after it.
bool GlobElement(const char *p, char c, bool foldCase, const char *&next) {
    if (*p == '\0') return false;
    if (*p == '?') {
        next = p + 1;
        return true;
    }
    if (*p == '[') {
        const char *end = nullptr;
        bool accepted = GlobSet(p + 1, c, foldCase, end);
        if (end != nullptr) {
            next = end;
            return accepted;
        }
    }
    next = p + 1;
    return GlobChar(*p, foldCase) == GlobChar(c, foldCase);
}

}  // namespace

bool MatchGlob(const char *pattern, const char *name, bool foldCase) {
    if (pattern == nullptr || name == nullptr) return false;
    const char *p = pattern;
    const char *n = name;
    // The last star seen and the name position it was tried at: a mismatch
    // lets that star take one more character, so one star is retried at
    // most once per name character.
    const char *starAt = nullptr;
    const char *starName = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            while (*p == '*')
                ++p;
            if (*p == '\0') return true;
            starAt = p;
            starName = n;
            continue;
        }
        const char *next = nullptr;
        if (GlobElement(p, *n, foldCase, next)) {
            p = next;
            ++n;
        } else if (starAt != nullptr) {
            p = starAt;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

bool HostFoldsNameCase() {
    return host::HasDriveLetters();
}

}  // namespace kq
