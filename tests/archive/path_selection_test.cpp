// path_selection_test.cpp -- the two rules by which delete and extract patterns claim members
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/host.h"
#include "tests/archive/archive_fixture.h"

namespace kq::test {
namespace {

using PathSelection = ArchiveTest;
using Names = std::vector<std::string>;

const std::vector<Member> kTree = {{"coll\\a\\x.txt", Text("ax")},
                                   {"coll\\b\\x.txt", Text("bx")},
                                   {"Coll\\A\\y.dat", Text("ay")},
                                   {"x.txt", Text("top")}};

// Each row deletes one pattern from the same tree, by the default rule and
// under KQ_ARCHIVE_MATCH_PATHS; the names are what stays.
TEST_F(PathSelection, DeletionsClaimByFileNameByDefaultAndByWholePathOnRequest) {
    constexpr std::int32_t kSub = KQ_ARCHIVE_SUBDIRECTORIES;
    constexpr std::int32_t kPaths = KQ_ARCHIVE_SUBDIRECTORIES | KQ_ARCHIVE_MATCH_PATHS;
    struct Case {
        std::int32_t flags;
        const char *pattern;
        Names kept;
    };
    const Case cases[] = {
        // The default: the directory part never restricts.
        {kSub, "coll/a/x.txt", {"Coll\\A\\y.dat"}},
        {0, "coll/a/x.txt", {"coll\\a\\x.txt", "coll\\b\\x.txt", "Coll\\A\\y.dat"}},
        // By path: one member, whatever the case or the separator.
        {kPaths, "coll/a/x.txt", {"coll\\b\\x.txt", "Coll\\A\\y.dat", "x.txt"}},
        {kPaths, "COLL\\A\\X.TXT", {"coll\\b\\x.txt", "Coll\\A\\y.dat", "x.txt"}},
        {kPaths, "./coll/a/x.txt", {"coll\\b\\x.txt", "Coll\\A\\y.dat", "x.txt"}},
        // Wildcards and sets run over the whole folded name.
        {kPaths, "coll/a/*", {"coll\\b\\x.txt", "x.txt"}},
        {kPaths, "coll/[b]/*.txt", {"coll\\a\\x.txt", "Coll\\A\\y.dat", "x.txt"}},
        {kPaths, "coll/*.txt", {"Coll\\A\\y.dat", "x.txt"}},
        {kPaths, "other/x.txt", {"coll\\a\\x.txt", "coll\\b\\x.txt", "Coll\\A\\y.dat", "x.txt"}},
        // Without a directory part the file-name rule still holds.
        {kPaths, "x.txt", {"Coll\\A\\y.dat"}},
        {KQ_ARCHIVE_MATCH_PATHS, "x.txt", {"coll\\a\\x.txt", "coll\\b\\x.txt", "Coll\\A\\y.dat"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " flags " + std::to_string(c.flags));
        WriteRawArchive(Path("data.arq"), kTree);
        ASSERT_EQ(RunArchive("data", c.flags, {Delete(c.pattern)}), KQ_OK);
        EXPECT_EQ(ListMembers(Path("data.arq")), c.kept);
    }
}

TEST_F(PathSelection, ExtractionsByPathTakeOnlyTheNamedMember) {
    WriteRawArchive(Path("data.arq"), kTree);
    CallbackRecorder recorder;
    ASSERT_EQ(
        RunArchive("data",
                   KQ_ARCHIVE_EXTRACT_ONLY | KQ_ARCHIVE_SUBDIRECTORIES | KQ_ARCHIVE_MATCH_PATHS,
                   {Extract("coll/b/x.txt", "out")}),
        KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("out/coll/b/x.txt")), Text("bx"));
    EXPECT_FALSE(FileExists(Path("out/coll/a/x.txt")));
    EXPECT_FALSE(FileExists(Path("out/x.txt")));
    EXPECT_EQ(recorder.Count(KQ_NOTE_EXTRACT_ASK), 1);
}

// An add pattern names files on disk, not members: the file it adds still
// replaces the member of the same stored name, and nothing else goes.
TEST_F(PathSelection, AdditionsReplaceByStoredNameUnderEitherRule) {
    for (std::int32_t extra : {0, KQ_ARCHIVE_MATCH_PATHS}) {
        SCOPED_TRACE(extra);
        WriteRawArchive(Path("data.arq"), kTree);
        std::filesystem::create_directories(Path("coll/a"));
        WriteFileText(Path("coll/a/x.txt"), "new");
        ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES | extra, {Add("coll/a/x.txt")}),
                  KQ_OK);
        EXPECT_EQ(ListMembers(Path("data.arq")),
                  (Names{"coll\\a\\x.txt", "coll\\b\\x.txt", "Coll\\A\\y.dat", "x.txt"}));
    }
}

// Under KQ_ARCHIVE_SHELL_PATTERNS a pattern claims members as the shell
// would match them, case counting where file names do, whether or not the
// run keeps directories; the names are what stays.
TEST_F(PathSelection, ShellPatternsClaimAsTheShellMatches) {
    constexpr std::int32_t kShell = KQ_ARCHIVE_SHELL_PATTERNS;
    const std::vector<Member> tree = {{"a\\x.tar.gz", Text("1")}, {"b\\y.gz", Text("2")},
                                      {"banana", Text("3")},      {"README", Text("4")},
                                      {"c\\f", Text("5")},        {"c\\F", Text("6")}};
    struct Case {
        std::int32_t flags;
        const char *pattern;
        Names kept;
    };
    const bool folds = host::HasDriveLetters();
    const Case cases[] = {
        {kShell, "*.gz", {"banana", "README", "c\\f", "c\\F"}},
        {kShell | KQ_ARCHIVE_SUBDIRECTORIES, "*.gz", {"banana", "README", "c\\f", "c\\F"}},
        {kShell, "*a", {"a\\x.tar.gz", "b\\y.gz", "README", "c\\f", "c\\F"}},
        {kShell, "*.*", {"banana", "README", "c\\f", "c\\F"}},
        {kShell, "c/f",
         folds ? Names{"a\\x.tar.gz", "b\\y.gz", "banana", "README"}
               : Names{"a\\x.tar.gz", "b\\y.gz", "banana", "README", "c\\F"}},
        {kShell, "*/*", {"banana", "README"}},
        {kShell, "[ab]\\*", {"banana", "README", "c\\f", "c\\F"}},
        // The library's own rule, for comparison: the star stops at the first dot.
        {KQ_ARCHIVE_SUBDIRECTORIES, "*.gz", {"a\\x.tar.gz", "banana", "README", "c\\f", "c\\F"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " flags " + std::to_string(c.flags));
        WriteRawArchive(Path("data.arq"), tree);
        ASSERT_EQ(RunArchive("data", c.flags, {Delete(c.pattern)}), KQ_OK);
        EXPECT_EQ(ListMembers(Path("data.arq")), c.kept);
    }
}

// A literal name extracts every member it names under shell patterns, and
// an addition's finder matches by the same rules.
TEST_F(PathSelection, ShellPatternsExtractEveryMemberOfALiteralNameAndFindFilesAlike) {
    WriteRawArchive(Path("data.arq"), kTree);
    ASSERT_EQ(
        RunArchive("data",
                   KQ_ARCHIVE_EXTRACT_ONLY | KQ_ARCHIVE_SUBDIRECTORIES | KQ_ARCHIVE_SHELL_PATTERNS,
                   {Extract("x.txt", "out")}),
        KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("out/coll/a/x.txt")), Text("ax"));
    EXPECT_EQ(ReadFileBytes(Path("out/coll/b/x.txt")), Text("bx"));
    EXPECT_EQ(ReadFileBytes(Path("out/x.txt")), Text("top"));

    std::filesystem::create_directories(Path("in"));
    for (const char *name : {"x.tar.gz", "y.gz", "README", "a.b"})
        WriteFileText(Path(std::string("in/") + name), name);
    ASSERT_EQ(RunArchive("gz", KQ_ARCHIVE_SHELL_PATTERNS, {Add(Path("in/*.gz"))}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("gz.arq")), (Names{"x.tar.gz", "y.gz"}));
    ASSERT_EQ(RunArchive("dots", KQ_ARCHIVE_SHELL_PATTERNS, {Add(Path("in/*.*"))}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("dots.arq")), (Names{"a.b", "x.tar.gz", "y.gz"}));
}

// The version macros agree with what the library writes into its headers.
TEST_F(PathSelection, VersionMacrosAgreeWithWrittenHeaders) {
    WriteFileText(Path("v.txt"), "version");
    ASSERT_EQ(RunArchive("data", 0, {Add("v.txt")}), KQ_OK);
    std::int32_t handle = kqOpenFile(Path("data.arq").c_str(), KQ_OPEN_READ);
    ASSERT_GE(handle, 0);
    MemberBlock block{};
    block.inputHandle = handle;
    ASSERT_EQ(kqFirst(&block), KQ_OK);
    kqCloseFile(handle);
    EXPECT_EQ(block.versionMadeBy, KQ_VERSION_MAJOR * 16 + KQ_VERSION_MINOR);
    EXPECT_EQ(std::string(KQ_VERSION_STRING),
              std::to_string(KQ_VERSION_MAJOR) + "." + std::to_string(KQ_VERSION_MINOR));
}

}  // namespace
}  // namespace kq::test
