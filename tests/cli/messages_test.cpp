// messages_test.cpp -- every result code has its own words; names and numbers are shown safely
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "cli/messages.h"
#include "cli/text.h"
#include "kq.h"

namespace {

using kq::cli::ErrorText;
using kq::cli::Grouped;
using kq::cli::SafeName;

// Reads the KQ_ERR_* codes from kq.h itself, so that a new code without a
// message fails here.
TEST(Messages, EveryResultCodeInTheHeaderHasItsOwnText) {
    std::ifstream header(KQ_HEADER);
    ASSERT_TRUE(header);
    // The pattern wants a negative number in parentheses, so a code defined in any other form is
    // passed over. Group 1 is the name and group 2 the number with its sign.
    const std::regex define(R"(#define (KQ_ERR_\w+) \((-\d+)\))");
    std::set<std::string> texts;
    int codes = 0;
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, define)) continue;
        ++codes;
        std::string text = ErrorText(std::stoi(match[2]));
        // The text for -1000 stands for the wording of an unknown code, so getting it back means
        // that the code has no message.
        EXPECT_NE(text, ErrorText(-1000)) << match[1];
        EXPECT_TRUE(texts.insert(text).second) << match[1] << " repeats: " << text;
    }
    // If the header's way of writing the codes stopped matching the pattern, the loop would check
    // nothing and still pass.
    EXPECT_GT(codes, 0);
}

// doc/errors.md is the one table of the words for each result code: the
// comment of each KQ_ERR_* in kq.h and the archiver's text must be its
// cells, and it must hold every code of the header and no other.
TEST(Messages, HeaderAndArchiverTextsAreThoseOfTheErrorTable) {
    const std::filesystem::path root = std::filesystem::path(KQ_HEADER).parent_path().parent_path();
    std::ifstream table(root / "doc" / "errors.md");
    ASSERT_TRUE(table);
    const std::regex row(R"(^\| `(KQ_ERR_\w+)` \| (-\d+) \| (.+?) \| (.+?) \| `\w+` \| .+? \|$)");
    struct Row {
        int value;
        std::string meaning;
        std::string archiver;
    };
    std::map<std::string, Row> rows;
    for (std::string line; std::getline(table, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, row)) continue;
        EXPECT_TRUE(rows.emplace(match[1], Row{std::stoi(match[2]), match[3], match[4]}).second)
            << match[1] << " has two rows";
    }

    std::ifstream header(KQ_HEADER);
    ASSERT_TRUE(header);
    const std::regex define(R"(#define (KQ_ERR_\w+) \((-\d+)\) +/\* (.+?) \*/)");
    std::set<std::string> seen;
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, define)) continue;
        seen.insert(match[1]);
        auto found = rows.find(match[1]);
        if (found == rows.end()) {
            ADD_FAILURE() << match[1] << " has no row in doc/errors.md";
            continue;
        }
        const Row &entry = found->second;
        EXPECT_EQ(entry.value, std::stoi(match[2])) << match[1];
        EXPECT_EQ(entry.meaning, match[3].str()) << match[1] << ": kq.h and the table differ";
        EXPECT_EQ(entry.archiver, ErrorText(entry.value))
            << match[1] << ": the archiver and the table differ";
    }
    EXPECT_FALSE(seen.empty());
    for (const auto &[name, entry] : rows)
        EXPECT_TRUE(seen.count(name) != 0) << name << " is in the table but not in kq.h";
}

TEST(Messages, NamesShowControlBytesEscapedAndSlashesBetweenDirectories) {
    const struct {
        const char *name;
        const char *shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"dir\\sub\\file", "dir/sub/file"},
        {"bad\x1b[2Jname", "bad\\x1b[2Jname"},
        {"tab\there\nnew", "tab\\x09here\\x0anew"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SafeName(c.name), c.shown) << c.shown;
}

// The last value needs more than 32 bits, so a narrowing anywhere on the way would change its
// digits.
TEST(Messages, NumbersAreGroupedBeyondThirtyTwoBits) {
    EXPECT_EQ(Grouped(0), "0");
    EXPECT_EQ(Grouped(999), "999");
    EXPECT_EQ(Grouped(1000), "1,000");
    EXPECT_EQ(Grouped(2147483647u), "2,147,483,647");
    EXPECT_EQ(Grouped(4294967295u), "4,294,967,295");
    EXPECT_EQ(Grouped(12345678901234u), "12,345,678,901,234");
}

}  // namespace
