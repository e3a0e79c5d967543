// pattern_test.cpp -- the wildcard syntax check, sets and the one-pass matcher
#include "util/pattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace kq {
namespace {

// A heap copy of exactly the text's size, so that reading past its end is
// caught under AddressSanitizer.
std::unique_ptr<char[]> Exact(const std::string &text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

bool Match(const std::string &pattern, const std::string &name) {
    auto p = Exact(pattern);
    auto n = Exact(name);
    return MatchPattern(p.get(), n.get());
}

struct MatchCase {
    const char *pattern;
    const char *name;
    bool matches;
};

constexpr MatchCase kMatchCases[] = {
    {"*.*", "README", true},   {"*.*", "a.b", true},
    {"*.*", "", true},         {"*", "", true},
    {"*", "anything", true},   {"", "", true},
    {"", "a", false},          {"a", "", false},
    {"*.txt", "a.txt", true},  {"*.txt", "a.b.txt", false},  // the star stops at the first dot
    {"*a", "ba", true},        {"*a", "banana", false},
    {"+", "", false},          {"+", "x", true},
    {"a+", "a", false},        {"a+", "ab", true},
    {"a+", "abc", true},       {"?", "a", true},
    {"?", "", false},          {"*?", "a", true},
    {"*?", "ab", false},       {"**?", "ab", true},
    {"a*", "a", true},         {"a**", "abc", true},
    {"*[0-9]", "abc1", true},  {"*[0-9]", "a1b2", false},
    {"x[a-c]y", "xby", true},  {"x[a-c]y", "xdy", false},
    {"[!a-c]", "d", true},     {"[!a-c]", "b", false},
    {"[^a-c]", "d", true},     {"[^a-c]", "b", false},
    {"[]", "a", false},        {"[!]", "a", true},
    {"[!]x", "ax", true},      {"*.TXT", "a.txt", false},
    {"a.txt", "A.TXT", false}, {"\\a", "\\a", true},  // '\' is an ordinary character to the matcher
    {"src*", "src", true},     {"d?ta.*", "data.bin", true},
};

TEST(MatchPattern, OnePassRules) {
    for (const MatchCase &c : kMatchCases) {
        EXPECT_EQ(Match(c.pattern, c.name), c.matches)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
    }
}

TEST(MatchPattern, EveryNamePatternIsRewrittenInPlace) {
    char upper[] = "*.*";
    EXPECT_TRUE(MatchPattern(upper, "noext"));
    EXPECT_STREQ(upper, "*");
    char other[] = "*.c";
    EXPECT_TRUE(MatchPattern(other, "a.c"));
    EXPECT_STREQ(other, "*.c");
}

TEST(MatchPattern, NullArgumentsDoNotMatch) {
    char pattern[] = "*";
    EXPECT_FALSE(MatchPattern(nullptr, "a"));
    EXPECT_FALSE(MatchPattern(pattern, nullptr));
}

TEST(MatchSet, MembersRangesAndNegation) {
    struct Case {
        const char *set;
        char c;
        bool accepts;
    };
    const Case cases[] = {
        {"[abc]", 'b', true},  {"[abc]", 'd', false},   {"[a-c]", 'a', true},  {"[a-c]", 'c', true},
        {"[a-c]", 'd', false}, {"[!abc]", 'b', false},  {"[^abc]", 'z', true}, {"[]", 'a', false},
        {"[!]", 'a', true},    {"[xa-cz]", 'z', true},  {"[!!]", '!', false},  {"[!!]", 'x', true},
        {"[-]", '-', true},    {"[a-c]x]", 'x', false},  // the set ends at the first ']'
    };
    for (const Case &c : cases) {
        auto set = Exact(c.set);
        EXPECT_EQ(MatchSet(set.get(), c.c), c.accepts) << c.set << " with '" << c.c << "'";
    }
}

TEST(MatchSet, RangesCompareAsSigned8Bit) {
    // Characters 128..255 sort below 0..127.
    const char high = static_cast<char>(0xC8);
    auto letterToHigh = Exact("[a-\xC8]");
    EXPECT_FALSE(MatchSet(letterToHigh.get(), 'a'));
    EXPECT_FALSE(MatchSet(letterToHigh.get(), 'm'));
    EXPECT_FALSE(MatchSet(letterToHigh.get(), high));
    auto highToLetter = Exact("[\x80-z]");
    EXPECT_TRUE(MatchSet(highToLetter.get(), high));
    EXPECT_TRUE(MatchSet(highToLetter.get(), 'a'));
    EXPECT_FALSE(MatchSet(highToLetter.get(), '{'));
}

// Sets the syntax check never saw (behind "\[" in a specification): the
// matcher stops at the pattern's end and such a set accepts nothing.
TEST(MatchSet, MalformedSetsStayInsideThePatternAndAcceptNothing) {
    for (const char *set : {"[", "[a", "[ab", "[a-", "[a-]", "[!a", "[!", "[ab-"}) {
        auto copy = Exact(set);
        EXPECT_FALSE(MatchSet(copy.get(), 'a')) << set;
        EXPECT_FALSE(MatchSet(copy.get(), 'z')) << set;
    }
    for (const char *pattern : {"[a", "*[a", "x[a-", "*[!b", "\\[a-"}) {
        EXPECT_FALSE(Match(pattern, "a")) << pattern;
        EXPECT_FALSE(Match(pattern, "xa")) << pattern;
    }
}

// A pattern is refused for a '\' at its end, a range without its upper end
// or a set that is never closed.
TEST(CheckPattern, ValidAndMalformedPatterns) {
    struct Case {
        const char *pattern;
        bool valid;
    };
    const Case cases[] = {
        {"abc", true},    {"abc\\", false},  // ends in '\'
        {"[a-]", false},  {"[a-", false},    // range without its upper end
        {"[abc", false},  {"[", false},      // set not closed
        {"a\\[b", true},  {"[]", true},     {"", true},         {"*.*", true},      {"[a\\", false},
        {"[\\]]", true},  {"[a-\\", false}, {"[a-\\]]", true},  {"x[!a-c]*", true}, {"\\\\", true},
        {"[a]\\", false}, {"[!]", true},    {"src\\*.c", true},
    };
    for (const Case &c : cases) {
        auto copy = Exact(c.pattern);
        EXPECT_EQ(CheckPattern(copy.get()), c.valid) << c.pattern;
    }
    EXPECT_FALSE(CheckPattern(nullptr));
}

// The shell's rules, which KQ_ARCHIVE_SHELL_PATTERNS selects: a star takes
// any run and is tried again further on, and "*.*" wants a dot.
TEST(MatchGlob, ShellRules) {
    struct Case {
        const char *pattern;
        const char *name;
        bool fold;
        bool matches;
    };
    constexpr Case cases[] = {
        {"*.gz", "x.tar.gz", false, true},
        {"*.gz", "gz", false, false},
        {"*a", "banana", false, true},
        {"*a", "bananas", false, false},
        {"*.*", "README", false, false},
        {"*.*", "a.b", false, true},
        {"*", "", false, true},
        {"", "", false, true},
        {"?", "", false, false},
        {"a*b*c", "aXbYbZc", false, true},
        {"a*b*c", "aXbYbZ", false, false},
        {"*[0-9]", "a1b2", false, true},
        {"[!a-c]*", "dog", false, true},
        {"[^a-c]*", "cat", false, false},
        {"[*]", "*", false, true},
        {"[*]", "a", false, false},
        {"[a", "[a", false, true},  // an unclosed set is an ordinary '['
        {"c/f", "c\\F", false, false},
        {"c/f", "c\\F", true, true},
        {"src/*", "src\\a\\b.c", false, true},  // '/' and '\' alike; a star crosses them
        {"[\xe0-\xef]", "\xe9", false, true},   // sets compare unsigned
    };
    for (const Case &c : cases) {
        auto p = Exact(c.pattern);
        auto n = Exact(c.name);
        EXPECT_EQ(MatchGlob(p.get(), n.get(), c.fold), c.matches)
            << "pattern '" << c.pattern << "' name '" << c.name << "' fold " << c.fold;
    }
    EXPECT_FALSE(MatchGlob(nullptr, "a", false));
}

}  // namespace
}  // namespace kq
