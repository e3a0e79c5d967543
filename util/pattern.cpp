// pattern.cpp -- the wildcard syntax check and the one-pass, case-sensitive matcher
#include "util/pattern.h"

#include <cstring>

namespace kq {

namespace {

// Result codes of CheckPattern.
constexpr std::int16_t kPatternValid = 0;
constexpr std::int16_t kTrailingEscape = -1;
constexpr std::int16_t kRangeWithoutEnd = -2;
constexpr std::int16_t kSetNotClosed = -3;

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

// Checks the set that begins after its '['; sets end to just past its ']'.
std::int16_t CheckSet(const char *p, const char *&end) {
    for (;;) {
        if (*p == '\0') return kSetNotClosed;
        if (*p == ']') {
            end = p + 1;
            return kPatternValid;
        }
        p = SkipMember(p);
        if (p == nullptr) return kSetNotClosed;
        if (*p != '-') continue;
        ++p;
        if (*p == '\0' || *p == ']') return kRangeWithoutEnd;
        p = SkipMember(p);
        if (p == nullptr) return kSetNotClosed;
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

std::int16_t CheckPattern(const char *specification) {
    if (specification == nullptr) return kTrailingEscape;  // no pattern at all: refused
    const char *p = specification;
    while (*p != '\0') {
        if (*p == '\\') {
            if (p[1] == '\0') return kTrailingEscape;
            p += 2;
        } else if (*p == '[') {
            const char *end = nullptr;
            std::int16_t result = CheckSet(p + 1, end);
            if (result != kPatternValid) return result;
            p = end;
        } else {
            ++p;
        }
    }
    return kPatternValid;
}

// A set that the syntax check never saw may lack its ']' or a range's upper
// end; it then accepts nothing (and is read no further than the pattern's
// end).  The whole set is read either way, so a malformed one never
// accepts by luck of an early member.
std::int32_t MatchSet(const char *set, char c) {
    const char *p = set + 1;
    bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    bool found = false;
    while (*p != ']') {
        if (*p == '\0') return 1;
        if (p[1] == '-') {
            if (p[2] == '\0' || p[2] == ']') return 1;
            found = found || (Signed(*p) <= Signed(c) && Signed(c) <= Signed(p[2]));
            p += 3;
        } else {
            found = found || *p == c;
            ++p;
        }
    }
    return found != negated ? 0 : 1;
}

std::int32_t MatchPattern(char *pattern, const char *name) {
    if (pattern == nullptr || name == nullptr) return -1;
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
            auto accepts = [p](char c) { return MatchSet(p, c) == 0; };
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
    return !failed && *p == '\0' && *name == '\0' ? 0 : -1;
}

}  // namespace kq
