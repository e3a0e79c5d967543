// everyday_test.cpp -- what an everyday archiver offers: a -u, -x on every verb, a -0,
// listings filtered by pattern, and the JSON listing read back name for name
#include "cli_support.h"

#include <sys/stat.h>

#include <map>
#include <set>

namespace {

using namespace kq_cli_test;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using Object = std::map<std::string, std::string>;

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

void AppendUtf8(std::string &out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A JSON string at text[at] (its opening quote), decoded to bytes as a
// script would with Python's "surrogateescape": a lone \udcXX is the byte
// XX.  False on anything that is not strict JSON, raw control bytes
// included.
bool ParseString(const std::string &text, std::size_t &at, std::string &out) {
    if (at >= text.size() || text[at] != '"') return false;
    ++at;
    auto hex4 = [&](std::uint32_t &value) {
        if (at + 4 > text.size()) return false;
        value = static_cast<std::uint32_t>(std::stoul(text.substr(at, 4), nullptr, 16));
        at += 4;
        return true;
    };
    while (at < text.size()) {
        auto c = static_cast<unsigned char>(text[at++]);
        if (c == '"') return true;
        if (c < 0x20) return false;
        if (c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        if (at >= text.size()) return false;
        char e = text[at++];
        const std::string simple = "\"\\/bfnrt";
        const std::string meant = "\"\\/\b\f\n\r\t";
        if (std::size_t k = simple.find(e); k != std::string::npos) {
            out += meant[k];
            continue;
        }
        if (e != 'u') return false;
        std::uint32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xD800 && code <= 0xDBFF && text.compare(at, 2, "\\u") == 0) {
            at += 2;
            std::uint32_t low = 0;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            AppendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        } else if (code >= 0xDC80 && code <= 0xDCFF) {
            out += static_cast<char>(code - 0xDC00);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            return false;
        } else {
            AppendUtf8(out, code);
        }
    }
    return false;
}

// One flat object of kq l --json: strings decoded, other values as written.
bool ParseObject(const std::string &line, Object &object) {
    std::size_t at = 0;
    if (line.empty() || line[at++] != '{') return false;
    for (;;) {
        std::string key;
        if (!ParseString(line, at, key) || at >= line.size() || line[at++] != ':') return false;
        std::string value;
        if (at < line.size() && line[at] == '"') {
            if (!ParseString(line, at, value)) return false;
        } else {
            std::size_t end = line.find_first_of(",}", at);
            if (end == std::string::npos) return false;
            value = line.substr(at, end - at);
            at = end;
        }
        object[key] = value;
        if (at >= line.size()) return false;
        char next = line[at++];
        if (next == '}') return at == line.size();
        if (next != ',') return false;
    }
}

std::vector<Object> JsonListing(const fs::path &directory, const Args &args) {
    Result listed = RunKq(directory, args);
    EXPECT_EQ(listed.exit, 0) << listed.err;
    std::vector<Object> objects;
    std::istringstream lines(listed.out);
    std::string line;
    while (std::getline(lines, line)) {
        Object object;
        EXPECT_TRUE(ParseObject(line, object)) << line;
        objects.push_back(object);
    }
    return objects;
}

std::map<std::string, Object> ByName(const std::vector<Object> &objects) {
    std::map<std::string, Object> named;
    for (const Object &object : objects)
        named[object.at("name")] = object;
    return named;
}

void SetTime(const fs::path &path, std::int64_t seconds) {
    timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// -u: a file newer than its member replaces it, a new file is added, and
// every other member (an older or equally old file's, one no file stands
// for) is copied unchanged: same stored bytes, same time.
TEST_F(Cli, UpdateAddsOnlyNewOrNewerFilesAndCopiesTheRest) {
    constexpr std::int64_t kThen = 1600000000;
    WriteFile(root / "tree/same.txt", TextOfSize(5000, 1));
    WriteFile(root / "tree/newer.txt", TextOfSize(5000, 2));
    WriteFile(root / "tree/older.txt", TextOfSize(5000, 3));
    WriteFile(root / "tree/sub/gone.txt", "removed from the disk later\n");
    for (const char *name : {"same.txt", "newer.txt", "older.txt", "sub/gone.txt"})
        SetTime(root / "tree" / name, kThen);
    ASSERT_EQ(RunKq(root, {"a", "-q", "t.arq", "tree"}).exit, 0);
    std::map<std::string, Object> before = ByName(JsonListing(root, {"l", "--json", "t.arq"}));
    ASSERT_EQ(before.size(), 4u);

    WriteFile(root / "tree/newer.txt", "new contents\n");
    SetTime(root / "tree/newer.txt", kThen + 2);
    WriteFile(root / "tree/older.txt", "contents that are older than the member\n");
    SetTime(root / "tree/older.txt", kThen - 100);
    WriteFile(root / "tree/sub/new.txt", "a new file\n");
    fs::remove(root / "tree/sub/gone.txt");
    Result updated = RunKq(root, {"a", "-u", "-v", "t.arq", "tree"});
    EXPECT_EQ(updated.exit, 0) << updated.err;
    EXPECT_TRUE(Contains(updated.out, "added 2 files to t.arq; 2 up to date")) << updated.out;
    EXPECT_TRUE(Contains(updated.out, "up to date: tree/same.txt")) << updated.out;
    EXPECT_EQ(updated.err, "");

    std::map<std::string, Object> after = ByName(JsonListing(root, {"l", "--json", "t.arq"}));
    ASSERT_EQ(after.size(), 5u);
    for (const char *kept : {"tree/same.txt", "tree/older.txt", "tree/sub/gone.txt"}) {
        SCOPED_TRACE(kept);
        EXPECT_EQ(after[kept], before[kept]);
    }
    EXPECT_NE(after["tree/newer.txt"].at("crc"), before["tree/newer.txt"].at("crc"));
    EXPECT_EQ(after["tree/newer.txt"].at("size"), "13");
    EXPECT_EQ(after.count("tree/sub/new.txt"), 1u);
    Result tested = RunKq(root, {"t", "t.arq"});
    EXPECT_EQ(tested.exit, 0) << tested.err;

    // Nothing newer: nothing is added, and the archive is not even
    // rewritten (the same file, byte for byte).
    struct stat was {};
    ASSERT_EQ(stat((root / "t.arq").c_str(), &was), 0);
    std::string bytes = ReadFile(root / "t.arq");
    Result again = RunKq(root, {"a", "-u", "t.arq", "tree"});
    EXPECT_EQ(again.exit, 0) << again.err;
    EXPECT_TRUE(Contains(again.out, "added 0 files to t.arq; 4 up to date")) << again.out;
    struct stat is {};
    ASSERT_EQ(stat((root / "t.arq").c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(ReadFile(root / "t.arq"), bytes);
    EXPECT_EQ(WorkFiles(root), Names{});

    // On a new archive everything is new.
    Result fresh = RunKq(root, {"a", "-u", "n.arq", "tree"});
    EXPECT_EQ(fresh.exit, 0) << fresh.err;
    EXPECT_TRUE(Contains(fresh.out, "added 4 files to n.arq; 0 up to date")) << fresh.out;
}

// -x takes the patterns that select members: without a directory part the
// file-name part anywhere, with one the whole stored path.  What it leaves
// out is neither stored, extracted, listed, tested nor deleted, and not
// reported as left out either.
TEST_F(Cli, ExcludeLeavesOutFilesAndMembersOnEveryVerb) {
    WriteFile(root / "src/main.c", "int main(void) { return 0; }\n");
    WriteFile(root / "src/example.h", "#define EXAMPLE 1\n");
    WriteFile(root / "src/old/main.c", "int main() {}\n");
    WriteFile(root / "docs/notes.txt", "notes\n");
    ASSERT_EQ(mkfifo((root / "src/pipe").c_str(), 0644), 0);

    Result added = RunKq(
        root, {"a", "t.arq", "src", "docs", "-x", "*.h", "--exclude=src/old/*", "-x", "pipe"});
    EXPECT_EQ(added.exit, 0) << added.err;
    EXPECT_EQ(added.err, "");
    EXPECT_TRUE(Contains(added.out, "added 2 files to t.arq; 2 excluded")) << added.out;
    EXPECT_EQ(Members(root, "t.arq"), (Names{"docs/notes.txt", "src/main.c"}));
    // Without -x the FIFO is named, so -x is what kept it quiet.
    Result plain = RunKq(root, {"a", "all.arq", "src", "docs"});
    EXPECT_EQ(plain.exit, 1);
    EXPECT_TRUE(Contains(plain.err, "src/pipe")) << plain.err;
    EXPECT_EQ(Members(root, "all.arq"),
              (Names{"docs/notes.txt", "src/example.h", "src/main.c", "src/old/main.c"}));

    struct Case {
        Args args;
        Names listed;  // what l shows with the same -x afterwards (for d: what is left)
    };
    const Case cases[] = {
        {{"l", "all.arq", "-x", "src/*"}, {"docs/notes.txt"}},
        {{"l", "all.arq", "-x", "main.c", "-x", "*.txt"}, {"src/example.h"}},
        {{"l", "all.arq", "-xsrc/old/*"}, {"docs/notes.txt", "src/example.h", "src/main.c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Result listed = RunKq(root, c.args);
        EXPECT_EQ(listed.exit, 0) << listed.err;
        Names names;
        for (const Object &object : JsonListing(root, [&] {
                 Args json = c.args;
                 json.insert(json.begin() + 1, "--json");
                 return json;
             }()))
            names.push_back(object.at("name"));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.listed);
    }

    Result tested = RunKq(root, {"t", "all.arq", "-x", "*.c"});
    EXPECT_EQ(tested.exit, 0) << tested.err;
    EXPECT_TRUE(Contains(tested.out, "2 members OK")) << tested.out;

    Result extracted = RunKq(root, {"x", "-o", "out", "all.arq", "-x", "src/old/*", "-x", "*.h"});
    EXPECT_EQ(extracted.exit, 0) << extracted.err;
    EXPECT_TRUE(Contains(extracted.out, "extracted 2 files")) << extracted.out;
    EXPECT_TRUE(fs::exists(root / "out/src/main.c"));
    EXPECT_TRUE(fs::exists(root / "out/docs/notes.txt"));
    EXPECT_FALSE(fs::exists(root / "out/src/old"));
    EXPECT_FALSE(fs::exists(root / "out/src/example.h"));
    // A pattern whose every member is excluded is named.
    Result none = RunKq(root, {"x", "-o", "none", "all.arq", "src/old/*", "-x", "main.c"});
    EXPECT_EQ(none.exit, 2);
    EXPECT_TRUE(Contains(none.err, "src/old/*: no member matches that -x does not exclude"))
        << none.err;

    Result deleted = RunKq(root, {"d", "all.arq", "*.c", "-x", "src/old/*"});
    EXPECT_EQ(deleted.exit, 0) << deleted.err;
    EXPECT_TRUE(Contains(deleted.out, "deleted 1 member")) << deleted.out;
    EXPECT_EQ(Members(root, "all.arq"),
              (Names{"docs/notes.txt", "src/example.h", "src/old/main.c"}));
    EXPECT_EQ(RunKq(root, {"t", "all.arq"}).exit, 0);
}

// -0 stores every file, compressible or not, and the stored members expand
// to the files; without it the same text is packed.
TEST_F(Cli, StoreKeepsEveryFileUncompressed) {
    WriteFile(root / "in/text.txt", TextOfSize(20000, 7));
    WriteFile(root / "in/empty", "");
    WriteFile(root / "in/sub/more.txt", TextOfSize(3000, 8));
    ASSERT_EQ(RunKq(root, {"a", "-0", "-q", "s.arq", "in"}).exit, 0);
    ASSERT_EQ(RunKq(root, {"a", "-q", "p.arq", "in/text.txt"}).exit, 0);
    for (const Object &member : JsonListing(root, {"l", "--json", "s.arq"})) {
        SCOPED_TRACE(member.at("name"));
        EXPECT_EQ(member.at("method"), "stored");
        EXPECT_EQ(member.at("method_code"), "1");
        EXPECT_EQ(member.at("packed"), member.at("size"));
    }
    EXPECT_EQ(JsonListing(root, {"l", "--json", "p.arq"}).at(0).at("method"), "packed");
    EXPECT_EQ(fs::file_size(root / "s.arq") > 23000u, true);
    Result extracted = RunKq(root, {"x", "-q", "-o", "out", "s.arq"});
    EXPECT_EQ(extracted.exit, 0) << extracted.err;
    for (const char *name : {"in/text.txt", "in/empty", "in/sub/more.txt"})
        EXPECT_EQ(ReadFile(root / "out" / name), ReadFile(root / name)) << name;
    // -u and -0 are for a only, --json for l only.
    for (const Args &args :
         {Args{"l", "-0", "s.arq"}, Args{"x", "-u", "s.arq"}, Args{"t", "--json", "s.arq"}})
        EXPECT_EQ(RunKq(root, args).exit, 7) << args[1];
}

// l and t with patterns visit only the members the patterns take, by the
// rules that select members for x and d; a pattern that takes none is named.
TEST_F(Cli, ListAndTestTakeMemberPatterns) {
    WriteFile(root / "src/main.c", "int main(void) { return 0; }\n");
    WriteFile(root / "src/old/main.c", "int main() {}\n");
    WriteFile(root / "docs/notes.txt", "notes\n");
    WriteFile(root / "docs/a b.txt", "spaced\n");
    ASSERT_EQ(RunKq(root, {"a", "-q", "t.arq", "src", "docs"}).exit, 0);
    struct Case {
        Args patterns;
        Names listed;
    };
    const Case cases[] = {
        {{"main.c"}, {"src/main.c", "src/old/main.c"}},
        {{"src/main.c"}, {"src/main.c"}},
        {{"src/*"}, {"src/main.c", "src/old/main.c"}},
        {{"*.txt", "src/old/*"}, {"docs/a b.txt", "docs/notes.txt", "src/old/main.c"}},
        {{"docs/a b.txt"}, {"docs/a b.txt"}},
        {{"./docs/[n]*"}, {"docs/notes.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.patterns[0]);
        Args args = {"l", "t.arq"};
        args.insert(args.end(), c.patterns.begin(), c.patterns.end());
        Result listed = RunKq(root, args);
        EXPECT_EQ(listed.exit, 0) << listed.err;
        EXPECT_TRUE(Contains(listed.out, std::to_string(c.listed.size()) + " member"))
            << listed.out;
        for (const std::string &name : c.listed)
            EXPECT_TRUE(Contains(listed.out, " " + name + "\n")) << name;
        args[0] = "t";
        Result tested = RunKq(root, args);
        EXPECT_EQ(tested.exit, 0) << tested.err;
        EXPECT_TRUE(Contains(tested.out, std::to_string(c.listed.size()) + " member"))
            << tested.out;
    }
    Result missing = RunKq(root, {"l", "t.arq", "*.h", "main.c"});
    EXPECT_EQ(missing.exit, 2);
    EXPECT_TRUE(Contains(missing.err, "kq: *.h: no member matches")) << missing.err;
    EXPECT_TRUE(Contains(missing.out, "2 members")) << missing.out;
    EXPECT_EQ(RunKq(root, {"t", "t.arq", "nothing"}).exit, 2);
}

// The JSON listing gives every name exactly as stored, whatever its bytes:
// spaces, quotes, control characters, well-formed UTF-8 as it stands and
// bytes that are not UTF-8 as \udcXX, with name_hex beside them.
TEST_F(Cli, JsonListingGivesEveryNameBackExactly) {
    const std::string names[] = {
        "plain.txt",         "with space.txt",
        "quote\"d",          "apos'trophe",
        "tab\there",         "new\nline",
        "bell\x01\x7f",      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        "latin1-\xe9t\xe9",  "lone\xff\xfe",
        "cut-\xe2\x82",      "surrogate-\xed\xa0\x80",
        "overlong-\xc0\xaf",
    };
    std::set<std::string> expected;
    for (const std::string &name : names) {
        WriteFile(root / "in" / name, "contents of " + name);
        expected.insert("in/" + name);
    }
    SetTime(root / "in/plain.txt", 981173106);  // 2001-02-03T04:05:06Z
    WriteFile(root / "pw", "secret\n");
    ASSERT_EQ(RunKq(root, {"a", "-q", "t.arq", "in"}).exit, 0);
    WriteFile(root / "locked.txt", "locked away\n");
    ASSERT_EQ(RunKq(root, {"a", "-q", "--password-file", "pw", "t.arq", "locked.txt"}).exit, 0);

    std::set<std::string> listed;
    for (const Object &member : JsonListing(root, {"l", "--json", "t.arq"})) {
        const std::string &name = member.at("name");
        listed.insert(name);
        bool utf8 = name.find_first_of("\xff\xfe\xe9") == std::string::npos &&
                    name.find("cut-") == std::string::npos &&
                    name.find("surrogate-") == std::string::npos &&
                    name.find("overlong-") == std::string::npos;
        SCOPED_TRACE(name);
        if (utf8) {
            EXPECT_EQ(member.count("name_hex"), 0u);
        } else {
            std::string hex;
            for (char c : name) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
                hex += two;
            }
            EXPECT_EQ(member.at("name_hex"), hex);
        }
        EXPECT_EQ(member.at("enciphered"), name == "locked.txt" ? "true" : "false");
        EXPECT_EQ(member.at("crc").size(), 8u);
        if (name == "in/plain.txt") {
            EXPECT_EQ(member.at("time"), "2001-02-03T04:05:06Z");
            EXPECT_EQ(member.at("size"),
                      std::to_string(std::string("contents of plain.txt").size()));
        }
    }
    expected.insert("locked.txt");
    EXPECT_EQ(listed, expected);
    // The CRC is the one the table shows.
    Result table = RunKq(root, {"l", "t.arq", "plain.txt"});
    auto json = JsonListing(root, {"l", "--json", "t.arq", "plain.txt"});
    ASSERT_EQ(json.size(), 1u);
    EXPECT_TRUE(Contains(table.out, json[0].at("crc"))) << table.out;
}

}  // namespace
