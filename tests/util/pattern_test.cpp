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

std::int32_t Match(const std::string &pattern, const std::string &name) {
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
        EXPECT_EQ(Match(c.pattern, c.name), c.matches ? 0 : -1)
            << "pattern '" << c.pattern << "' name '" << c.name << "'";
    }
}

TEST(MatchPattern, EveryNamePatternIsRewrittenInPlace) {
    char upper[] = "*.*";
    EXPECT_EQ(MatchPattern(upper, "noext"), 0);
    EXPECT_STREQ(upper, "*");
    char other[] = "*.c";
    EXPECT_EQ(MatchPattern(other, "a.c"), 0);
    EXPECT_STREQ(other, "*.c");
}

TEST(MatchPattern, NullArgumentsDoNotMatch) {
    char pattern[] = "*";
    EXPECT_EQ(MatchPattern(nullptr, "a"), -1);
    EXPECT_EQ(MatchPattern(pattern, nullptr), -1);
}

TEST(MatchSet, MembersRangesAndNegation) {
    struct Case {
        const char *set;
        char c;
        std::int32_t result;
    };
    const Case cases[] = {
        {"[abc]", 'b', 0}, {"[abc]", 'd', 1},   {"[a-c]", 'a', 0},  {"[a-c]", 'c', 0},
        {"[a-c]", 'd', 1}, {"[!abc]", 'b', 1},  {"[^abc]", 'z', 0}, {"[]", 'a', 1},
        {"[!]", 'a', 0},   {"[xa-cz]", 'z', 0}, {"[!!]", '!', 1},   {"[!!]", 'x', 0},
        {"[-]", '-', 0},   {"[a-c]x]", 'x', 1},  // the set ends at the first ']'
    };
    for (const Case &c : cases) {
        auto set = Exact(c.set);
        EXPECT_EQ(MatchSet(set.get(), c.c), c.result) << c.set << " with '" << c.c << "'";
    }
}

TEST(MatchSet, RangesCompareAsSigned8Bit) {
    // Characters 128..255 sort below 0..127.
    const char high = static_cast<char>(0xC8);
    auto letterToHigh = Exact("[a-\xC8]");
    EXPECT_EQ(MatchSet(letterToHigh.get(), 'a'), 1);
    EXPECT_EQ(MatchSet(letterToHigh.get(), 'm'), 1);
    EXPECT_EQ(MatchSet(letterToHigh.get(), high), 1);
    auto highToLetter = Exact("[\x80-z]");
    EXPECT_EQ(MatchSet(highToLetter.get(), high), 0);
    EXPECT_EQ(MatchSet(highToLetter.get(), 'a'), 0);
    EXPECT_EQ(MatchSet(highToLetter.get(), '{'), 1);
}

// Sets the syntax check never saw (behind "\[" in a specification): the
// matcher stops at the pattern's end and such a set accepts nothing.
TEST(MatchSet, MalformedSetsStayInsideThePatternAndAcceptNothing) {
    for (const char *set : {"[", "[a", "[ab", "[a-", "[a-]", "[!a", "[!", "[ab-"}) {
        auto copy = Exact(set);
        EXPECT_EQ(MatchSet(copy.get(), 'a'), 1) << set;
        EXPECT_EQ(MatchSet(copy.get(), 'z'), 1) << set;
    }
    for (const char *pattern : {"[a", "*[a", "x[a-", "*[!b", "\\[a-"}) {
        EXPECT_EQ(Match(pattern, "a"), -1) << pattern;
        EXPECT_EQ(Match(pattern, "xa"), -1) << pattern;
    }
}

TEST(CheckPattern, Codes) {
    struct Case {
        const char *pattern;
        std::int16_t result;
    };
    const Case cases[] = {
        {"abc", 0},   {"abc\\", -1}, {"[a-]", -2},  {"[a-", -2},     {"[abc", -3},
        {"[", -3},    {"a\\[b", 0},  {"[]", 0},     {"", 0},         {"*.*", 0},
        {"[a\\", -3}, {"[\\]]", 0},  {"[a-\\", -3}, {"[a-\\]]", 0},  {"x[!a-c]*", 0},
        {"\\\\", 0},  {"[a]\\", -1}, {"[!]", 0},    {"src\\*.c", 0},
    };
    for (const Case &c : cases) {
        auto copy = Exact(c.pattern);
        EXPECT_EQ(CheckPattern(copy.get()), c.result) << c.pattern;
    }
    EXPECT_LT(CheckPattern(nullptr), 0);
}

}  // namespace
}  // namespace kq
