// process_test.cpp -- archive runs: adding trees, naming members, replacing, deleting, claims,
// order
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_state.h"
#include "core/host.h"
#include "core/library_state.h"
#include "tests/archive/archive_fixture.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

using Process = ArchiveTest;
using Names = std::vector<std::string>;

// Every file holds a line made from its own name as passed, so a test can later check "contents of
// sub/x\n" without keeping the data. Names are written with '/' and may nest, because the parent
// directories are made first.
void MakeFiles(const std::string &root, const std::vector<std::string> &names) {
    for (const auto &name : names) {
        fs::path path = fs::path(root) / name;
        fs::create_directories(path.parent_path());
        WriteFileText(path.string(), "contents of " + name + "\n");
    }
}

// The codes with each run of a repeated progress code (compressing, copying,
// counting directories) folded into its first.
std::vector<std::int32_t> Folded(const std::vector<std::int32_t> &codes) {
    // The comparison is with the last code kept, so only neighbours fold: compressing,
    // compressing, compressed becomes compressing, compressed. A repeat of another code, such as
    // two header searches in a row, stays visible, and a progress code that comes back after a
    // different one counts again.
    std::vector<std::int32_t> out;
    for (std::int32_t code : codes) {
        if (!out.empty() && out.back() == code &&
            (code == KQ_NOTE_COMPRESSING || code == KQ_NOTE_COPYING || code == KQ_NOTE_DIRECTORY))
            continue;
        out.push_back(code);
    }
    return out;
}

TEST_F(Process, NotificationsOfARunThatAddsOneFileBesideOneMember) {
    WriteRawArchive(Path("data.arq"), {{"old.txt", Text("old member")}});
    // 30000 random bytes give the compressor real work. The same size and seed are used again
    // below to rebuild the expected contents, so both calls must agree.
    WriteFileBytes(Path("new.txt"), RandomBytes(30000, 1));
    ASSERT_EQ(kqOpenArchive("data", KQ_ARCHIVE_SUBDIRECTORIES), KQ_OK);
    ASSERT_EQ(kqAdd("new*.txt"), KQ_OK);
    // The recorder starts after the archive is opened, and the codes are compared before it is
    // closed. The expected list therefore begins with the run's start and ends with its end,
    // without the opened and closed notes that a recorder set up before RunArchive also sees.
    CallbackRecorder recorder;
    ASSERT_EQ(kqProcessArchive(), KQ_OK);
    // Start; the finder (one directory); the replacement test's header
    // search; compression; the request's report; the member pass's header
    // search; copying the old member; end.
    EXPECT_EQ(Folded(recorder.Codes()),
              (std::vector<std::int32_t>{KQ_NOTE_RUN_START, KQ_NOTE_DIRECTORY, KQ_NOTE_DIRECTORIES,
                                         KQ_NOTE_SEARCH_CHUNK, KQ_NOTE_COMPRESSING,
                                         KQ_NOTE_COMPRESSED, KQ_NOTE_ADD_DONE, KQ_NOTE_SEARCH_CHUNK,
                                         KQ_NOTE_COPYING, KQ_NOTE_RUN_END}));
    // The report of an addition carries the pattern as it was queued, "new*.txt", and not the name
    // of the file found. Its value is 1 here, with one file added.
    auto done = std::find_if(recorder.notes.begin(), recorder.notes.end(),
                             [](const Notification &n) { return n.code == KQ_NOTE_ADD_DONE; });
    ASSERT_NE(done, recorder.notes.end());
    EXPECT_EQ(done->value, 1u);
    EXPECT_EQ(done->name, "new*.txt");
    ASSERT_EQ(kqCloseArchive(), KQ_OK);
    auto members = ReadMembers(Path("data.arq"), Path("scratch"));
    ASSERT_EQ(members.size(), 2u);
    // Additions are written before the member pass copies the old members, so the new file comes
    // first although old.txt was in the archive before it.
    EXPECT_EQ(members[0], Member("new.txt", RandomBytes(30000, 1)));
    EXPECT_EQ(members[1], Member("old.txt", Text("old member")));
}

// The files are created out of order, so the expected lists show the order the run itself gives: a
// directory's files by name, then its subdirectories. With KQ_ARCHIVE_SUBDIRECTORIES the names
// keep their directories; without it src is not descended into and only the file names are stored.
// top.c lies above the pattern's directory and must not appear.
TEST_F(Process, TreesAreAddedDepthFirstUnderNamesRelativeToTheBase) {
    MakeFiles(dir.path(), {"src/b.c", "src/a.c", "src/a.h", "src/sub/deep/d.c", "src/sub/c.c",
                           "src/z/e.c", "top.c"});
    const Names tree = {"src\\a.c", "src\\b.c", "src\\sub\\c.c", "src\\sub\\deep\\d.c",
                        "src\\z\\e.c"};
    struct Case {
        const char *pattern;
        std::int32_t flags;
        Names names;
    };
    const Case cases[] = {
        {"src/*.c", KQ_ARCHIVE_SUBDIRECTORIES, tree},
        {"src\\*.c", KQ_ARCHIVE_SUBDIRECTORIES, tree},
        {"./src/*.c", KQ_ARCHIVE_SUBDIRECTORIES, tree},
        {"src/*.c", 0, {"a.c", "b.c"}},
        {"src/a.?", 0, {"a.c", "a.h"}},
        {"src/*.*", 0, {"a.c", "a.h", "b.c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        ASSERT_EQ(RunArchive("tree", c.flags, {Add(c.pattern)}), KQ_OK);
        EXPECT_EQ(ListMembers(Path("tree.arq")), c.names);
        // Directories are separated by '/' in the stored names.  Only the
        // names are looked at: a header's time or the data may hold 0x5C.
        Bytes bytes = ReadFileBytes(Path("tree.arq"));
        // This walks the raw file from header to header instead of using the library's reader,
        // since the listing shows '\\' where the file holds '/'. A header is 41 bytes plus its
        // name. The condition keeps the fixed part inside the buffer, and a name length of 0 marks
        // the end header.
        for (std::size_t at = 0; at + 41 <= bytes.size();) {
            // The name length is two bytes, low byte first. The shift binds tighter than the '|',
            // so bytes 05 01 give 5 + 256 = 261.
            std::size_t n = bytes[at + 6] | bytes[at + 7] << 8;
            if (n == 0) break;
            // This must hold before the name and the two lengths behind it are read, as they all
            // lie within the first 41 + n bytes of the header.
            ASSERT_LE(at + 41 + n, bytes.size());
            std::string name(bytes.begin() + at + 8, bytes.begin() + at + 8 + n);
            EXPECT_EQ(name.find('\\'), std::string::npos) << name;
            // Reads a number of count bytes stored low byte first, starting from the highest byte
            // and shifting down to the lowest: 34 12 gives 0x1234.
            auto le = [&](std::size_t i, int count) {
                std::size_t v = 0;
                for (int k = count - 1; k >= 0; --k)
                    v = v << 8 | bytes[i + k];
                return v;
            };
            // Both lengths sit behind the name, so their offsets move with n. For "a.c", n is 3:
            // the name is at 8 to 10, the four-byte length at 21, the two-byte length at 42, and
            // the next header starts at 44 plus both lengths. A wrong step here would read data as
            // a header.
            at += 41 + n + le(at + 39 + n, 2) + le(at + 18 + n, 4);
        }
        fs::remove(Path("tree.arq"));
    }
}

TEST_F(Process, FilesOutsideTheCurrentDirectoryAreNamedFromTheFirstFilesDirectory) {
    TempDir data;
    MakeFiles(data.path(), {"a.txt", "x/b.txt"});
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Add(data.path() + "/*.txt")}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("data.arq")), (Names{"a.txt", "x\\b.txt"}));
}

TEST_F(Process, TheCurrentDirectoryTestComparesCharacters) {
    fs::create_directory(Path("pro"));
    MakeFiles(dir.path(), {"proj/src/a.c"});
    fs::current_path(Path("pro"));
    // The current directory's path ends in "pro" and the file's path goes on with "proj/src/a.c".
    // Compared character by character, the first is a leading part of the second, and what remains
    // is "j/src/a.c". The archive is given as ../data because the working directory has moved down
    // one level.
    ASSERT_EQ(RunArchive("../data", KQ_ARCHIVE_SUBDIRECTORIES, {Add(Path("proj/src/*.c"))}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("data.arq")), Names{"j\\src\\a.c"});
}

// A leading ".\\" is dropped from a stored name, but only as a whole directory step: the dot in
// ".profile" has no separator behind it and belongs to the name.
TEST_F(Process, StoredNamesKeepTheDotOfADotFile) {
    MakeFiles(dir.path(), {".profile", "sub/a.txt"});
    ASSERT_EQ(RunArchive("dots", 0, {Add(".profile")}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("dots.arq")), Names{".profile"});
    ASSERT_EQ(RunArchive("sub", KQ_ARCHIVE_SUBDIRECTORIES, {Add(".\\sub\\a.txt")}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("sub.arq")), Names{"sub\\a.txt"});
}

// "*" matches data.arq as well as the files beside it. b.arq is there to show that the archive is
// left out because it is the one being written, not because of its extension.
TEST_F(Process, TheArchiveNeverAddsItselfOrItsWorkFile) {
    MakeFiles(dir.path(), {"a.txt", "b.arq"});
    WriteRawArchive(Path("data.arq"), {{"old.txt", Text("x")}});
    ASSERT_EQ(RunArchive("data", 0, {Add("*")}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("data.arq")), (Names{"a.txt", "b.arq", "old.txt"}));
}

// Work files of other runs, here and below (one of a killed update, one of a
// killed extraction), are passed over and left alone; names that only look
// alike are added.
TEST_F(Process, WorkFilesOfOtherRunsAreNeverAdded) {
    const Names others = {"KQ00001.$$$", "kq65534.$$$", "sub/KQ00002.$$$"};
    MakeFiles(dir.path(), others);
    // Each near miss breaks one part of the work file form: four digits instead of five, two '$'
    // instead of three, a letter in front, and a letter in place of a digit. The lower-case
    // kq65534.$$$ above shows that case does not matter.
    MakeFiles(dir.path(), {"KQ0001.$$$", "KQ00001.$$", "XKQ00001.$$$", "KQ0000a.$$$"});
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Add("*")}), KQ_OK);
    Names members = ListMembers(Path("data.arq"));
    // Sorting by byte value leaves the order in which the finder returns these names out of the
    // test.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (Names{"KQ00001.$$", "KQ0000a.$$$", "KQ0001.$$$", "XKQ00001.$$$"}));
    for (const auto &name : others)
        EXPECT_EQ(ReadFileText(Path(name)), "contents of " + name + "\n");
}

TEST_F(Process, AnAddedFileReplacesTheMemberOfItsName) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("old a")}, {"b.txt", Text("old b")}});
    WriteFileText(Path("a.txt"), "new a");
    CallbackRecorder recorder;
    ASSERT_EQ(RunArchive("data", 0, {Add("a.txt")}), KQ_OK);
    EXPECT_EQ(recorder.Count(KQ_NOTE_REPLACING), 1);
    EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")),
              (std::vector<Member>{{"a.txt", Text("new a")}, {"b.txt", Text("old b")}}));
}

TEST_F(Process, AReplacementIsRecognisedBehindUnexpectedLeadingBytes) {
    // The stray bytes stand before the first header, so a.txt can only be recognised by searching
    // forward for its header. Both the replacement test and the member pass have to do so: the
    // first gives the note, the second leaves the old copy out.
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("old a")}}, Text("stray bytes"));
    WriteFileText(Path("a.txt"), "new a");
    CallbackRecorder recorder;
    ASSERT_EQ(RunArchive("data", 0, {Add("a.txt")}), KQ_OK);
    EXPECT_EQ(recorder.Count(KQ_NOTE_REPLACING), 1);
    EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")),
              (std::vector<Member>{{"a.txt", Text("new a")}}));
}

TEST_F(Process, AMemberClaimedByAnAdditionThatAddedNoSuchFileStays) {
    WriteRawArchive(Path("data.arq"), {{"other.c", Text("kept")}, {"a.c", Text("old")}});
    MakeFiles(dir.path(), {"a.c"});
    // "*.c" matches both members, yet only a.c exists on disk. other.c must be kept, because a
    // match with an add pattern alone does not remove a member; a file stored under its name does.
    // a.c moves to the front as additions come first.
    ASSERT_EQ(RunArchive("data", 0, {Add("*.c")}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("data.arq")), (Names{"a.c", "other.c"}));
}

// Member names are one name when they differ only in case, in the
// replacement test and in the member pass alike: adding A.TXT over a.txt
// announces a replacement and replaces.  A member that no added file
// replaces keeps the case-sensitive claims, so a later request still gets it.
TEST_F(Process, AnAddedFileReplacesAMemberWhoseNameDiffersInCaseOnly) {
    // In the third row "*.TXT" does not claim b.txt, as claims look at case, so the deletion
    // behind it still gets that member. In the last row whole names are compared: sub/A.TXT
    // replaces sub\\a.txt and leaves the top a.txt alone, although A.TXT also exists on disk.
    const struct {
        std::int32_t flags;
        std::vector<Member> before;
        std::vector<Request> requests;
        std::vector<Member> after;
    } cases[] = {
        {0,
         {{"a.txt", Text("old a")}, {"b.txt", Text("old b")}},
         {Add("A.TXT")},
         {{"A.TXT", Text("new")}, {"b.txt", Text("old b")}}},
        {0,
         {{"a.txt", Text("old a")}, {"b.txt", Text("old b")}},
         {Add("*.TXT")},
         {{"A.TXT", Text("new")}, {"b.txt", Text("old b")}}},
        {0,
         {{"a.txt", Text("old a")}, {"b.txt", Text("old b")}},
         {Add("*.TXT"), Delete("b.txt")},
         {{"A.TXT", Text("new")}}},
        {KQ_ARCHIVE_SUBDIRECTORIES,
         {{"sub\\a.txt", Text("old a")}, {"a.txt", Text("top a")}},
         {Add("sub/A.TXT")},
         {{"sub\\A.TXT", Text("new")}, {"a.txt", Text("top a")}}},
    };
    fs::create_directory(Path("sub"));
    WriteFileText(Path("A.TXT"), "new");
    WriteFileText(Path("sub/A.TXT"), "new");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requests.front().pattern);
        WriteRawArchive(Path("data.arq"), c.before);
        // A new recorder for each row starts the count at zero, so the one replacement expected
        // belongs to that row.
        CallbackRecorder recorder;
        ASSERT_EQ(RunArchive("data", c.flags, c.requests), KQ_OK);
        EXPECT_EQ(recorder.Count(KQ_NOTE_REPLACING), 1);
        EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")), c.after);
    }
}

TEST_F(Process, DeletionsRemoveMatchingMembersAndNothingElse) {
    const std::vector<Member> members = {
        {"a.txt", Text("a")}, {"old\\b.txt", Text("b")}, {"c.dat", Text("c")}};
    WriteRawArchive(Path("data.arq"), members);
    Bytes before = ReadFileBytes(Path("data.arq"));

    CallbackRecorder recorder;
    ASSERT_EQ(RunArchive("data", 0, {Delete("*.none")}), KQ_OK);
    // A deletion that matches nothing must not rebuild the archive. Comparing whole bytes also
    // catches a rewrite that would give the same member list.
    EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());

    ASSERT_EQ(RunArchive("data", 0, {Delete("c.dat")}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("data.arq")), (Names{"a.txt", "old\\b.txt"}));
    // The recorder has covered both runs so far, so a count of 1 also shows that the "*.none" run
    // reported no deletion.
    EXPECT_EQ(recorder.Count(KQ_NOTE_DELETED), 1);

    // With subdirectories the pattern's directory part does not restrict.
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Delete("old\\*.txt")}), KQ_OK);
    // Only "*.txt" is left of the pattern, so a.txt at the top goes together with old\\b.txt and
    // the archive ends up without members.
    EXPECT_EQ(ListMembers(Path("data.arq")), Names{});
}

// Member names hold '\\', patterns may be written with '/': only the
// pattern's file-name part claims, matched against the member's file-name
// part with subdirectories and against its whole name without.
TEST_F(Process, PatternsWrittenWithSlashesClaimByTheirFileNamePart) {
    const std::vector<Member> members = {{"src\\a.c", Text("a")},
                                         {"src\\b.txt", Text("b")},
                                         {"doc\\b.txt", Text("d")},
                                         {"top.c", Text("t")}};
    struct Case {
        std::int32_t flags;
        const char *pattern;
        Names kept;
    };
    const Case cases[] = {
        {KQ_ARCHIVE_SUBDIRECTORIES, "src/*.c", {"src\\b.txt", "doc\\b.txt"}},
        {KQ_ARCHIVE_SUBDIRECTORIES, "./doc/b.txt", {"src\\a.c", "top.c"}},
        {KQ_ARCHIVE_SUBDIRECTORIES, "/elsewhere/top.c", {"src\\a.c", "src\\b.txt", "doc\\b.txt"}},
        {0, "x/*b.txt", {"src\\a.c", "top.c"}},
        {0, "src/b.txt", {"src\\a.c", "src\\b.txt", "doc\\b.txt", "top.c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        WriteRawArchive(Path("data.arq"), members);
        ASSERT_EQ(RunArchive("data", c.flags, {Delete(c.pattern)}), KQ_OK);
        EXPECT_EQ(ListMembers(Path("data.arq")), c.kept);
    }
    // A literal extraction written with '/' finds its member and ends the pass.
    WriteRawArchive(Path("data.arq"), members);
    CallbackRecorder recorder;
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Extract("src/a.c", "out/")}), KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("out/src/a.c")), Text("a"));
    EXPECT_EQ(recorder.Count(KQ_NOTE_EXTRACT_ASK), 1);
}

TEST_F(Process, TheFirstMatchingRequestClaimsAMember) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a")}, {"b.txt", Text("b")}});
    // Queue order decides. a.txt matches both requests and goes to the extraction in front, which
    // leaves the member in the archive; the deletion gets only b.txt.
    ASSERT_EQ(RunArchive("data", 0, {Extract("a.txt", "out"), Delete("*.txt")}), KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), Text("a"));
    EXPECT_EQ(ListMembers(Path("data.arq")), Names{"a.txt"});
}

TEST_F(Process, LiteralExtractionsEndTheMemberPassOnceServed) {
    // Two members share one name, so the first copy's data, "one", tells which of them was
    // extracted. A second extraction would ask again and raise the count above 1.
    const std::vector<Member> members = {
        {"a.txt", Text("one")}, {"a.txt", Text("two")}, {"b.txt", Text("b")}};
    WriteRawArchive(Path("data.arq"), members);
    Bytes before = ReadFileBytes(Path("data.arq"));
    {
        CallbackRecorder recorder;
        ASSERT_EQ(RunArchive("data", 0, {Extract("a.txt", "out")}), KQ_OK);
        EXPECT_EQ(recorder.Count(KQ_NOTE_EXTRACT_ASK), 1);
        EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), Text("one"));
        EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
    }
    // Without this the check after the second run could pass on the file left by the first.
    fs::remove_all(Path("out"));
    // When the archive is rebuilt, the second copy stays in it.
    ASSERT_EQ(RunArchive("data", 0, {Extract("a.txt", "out"), Delete("b.txt")}), KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), Text("one"));
    // The extraction is used up by the first a.txt. The second copy is claimed by no request and
    // is carried over like any other member, so both remain in their old order and only b.txt is
    // gone.
    EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")),
              (std::vector<Member>{{"a.txt", Text("one")}, {"a.txt", Text("two")}}));
}

TEST_F(Process, StarDotStarMatchesUndottedNamesAndReadsStarAfterwards) {
    WriteRawArchive(Path("data.arq"), {{"README", Text("r")}, {"a.b", Text("ab")}});
    // The steps are called one by one because the queued request has to be looked at after the run
    // and before the archive is closed.
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    ASSERT_EQ(kqExtract("*.*", "out"), KQ_OK);
    ASSERT_EQ(kqProcessArchive(), KQ_OK);
    // The run rewrites the queued pattern itself, so code that reads the queue afterwards sees "*"
    // and not the "*.*" that was passed in. README, which has no dot, is extracted for the same
    // reason.
    EXPECT_STREQ(archiveState.queueHead->pattern, "*");
    ASSERT_EQ(kqCloseArchive(), KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("out/README")), Text("r"));
    EXPECT_EQ(ReadFileBytes(Path("out/a.b")), Text("ab"));
}

TEST_F(Process, QueuesWithoutChangesLeaveTheArchiveAsItWas) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a")}});
    Bytes before = ReadFileBytes(Path("data.arq"));
    for (std::int32_t flags : {0, KQ_ARCHIVE_EXTRACT_ONLY}) {
        CallbackRecorder recorder;
        // The deletion has nothing to do: "*" stands first and claims a.txt. With flags 0 this
        // shows that a queued deletion alone does not cause a rebuild; what counts is whether it
        // claims a member.
        ASSERT_EQ(RunArchive("data", flags, {Extract("*", "out"), Delete("a.txt")}), KQ_OK);
        EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
        EXPECT_EQ(recorder.Count(KQ_NOTE_DELETED), 0);
        EXPECT_EQ(recorder.Count(KQ_NOTE_ADD_DONE), 0);
        EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), Text("a"));
        // The second round must write out/a.txt itself, or its check would pass on the first
        // round's file.
        fs::remove_all(Path("out"));
    }
}

TEST_F(Process, ExtractOnlyIgnoresAdditionsAndDeletions) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a")}});
    Bytes before = ReadFileBytes(Path("data.arq"));
    MakeFiles(dir.path(), {"b.txt"});
    CallbackRecorder recorder;
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_EXTRACT_ONLY, {Add("b.txt"), Delete("*")}), KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
    // No directory note appears, so the finder did not even start for the addition, and no copying
    // note, so nothing was rebuilt. The single header search is the member pass.
    EXPECT_EQ(
        Folded(recorder.Codes()),
        (std::vector<std::int32_t>{KQ_NOTE_ARCHIVE_OPENED, KQ_NOTE_RUN_START, KQ_NOTE_SEARCH_CHUNK,
                                   KQ_NOTE_RUN_END, KQ_NOTE_ARCHIVE_CLOSED}));
}

TEST_F(Process, EncipheredMembersAreDeletedOnlyUnderTheirPassword) {
    WriteFileText(Path("secret.txt"), "secret contents");
    ASSERT_EQ(kqSetPassword("right"), KQ_OK);
    ASSERT_EQ(RunArchive("data", 0, {Add("secret.txt")}), KQ_OK);
    // The password belongs to the library and not to the open archive, so it stays in force across
    // runs until it is set again.
    ASSERT_EQ(kqSetPassword("wrong"), KQ_OK);
    {
        CallbackRecorder recorder;
        ASSERT_EQ(RunArchive("data", 0, {Delete("*")}), KQ_OK);
        auto codes = recorder.Codes();
        auto asked = std::find(codes.begin(), codes.end(), KQ_NOTE_PASSWORD_NEEDED);
        ASSERT_NE(asked, codes.end());
        // Nothing answers the request for a password in this block, so "wrong" stays set and the
        // refusal must come directly after the question. The run still ends with KQ_OK; the member
        // is simply kept.
        EXPECT_EQ(asked[1], KQ_NOTE_BAD_PASSWORD);
        EXPECT_EQ(ListMembers(Path("data.arq")), Names{"secret.txt"});
    }
    CallbackRecorder recorder;
    // The password is still "wrong" when this run starts. The hook sets the right one while the
    // question is being put, and the deletion shows that the library reads the password again
    // after the callback returns.
    recorder.hook = [](MemberBlock *, std::int32_t code, std::uint32_t) -> std::int16_t {
        if (code == KQ_NOTE_PASSWORD_NEEDED) kqSetPassword("right");
        return 0;
    };
    ASSERT_EQ(RunArchive("data", 0, {Delete("*")}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("data.arq")), Names{});
}

TEST_F(Process, ACancelledAdditionLeavesNothingOfItselfAndStopsTheAdditions) {
    WriteRawArchive(Path("data.arq"), {{"old.txt", Text("old")}});
    MakeFiles(dir.path(), {"a.txt"});
    WriteFileBytes(Path("b.big"), TextData(300000));
    MakeFiles(dir.path(), {"c.txt"});
    CallbackRecorder recorder;
    recorder.hook = [](MemberBlock *block, std::int32_t code, std::uint32_t value) -> std::int16_t {
        // Waiting for a value above 0 cancels b.big after compression has started, so there is
        // partial output to take back. 300000 bytes are meant to make the compression report more
        // than once.
        if (code == KQ_NOTE_COMPRESSING && value > 0 && std::string(block->name) == "b.big")
            block->cancel = KQ_CANCEL;
        return 0;
    };
    // A cancelled run still returns KQ_OK; the cancel shows only in the notes. a.txt was finished
    // earlier and stays, c.txt comes later in the queue and is not added, and the member pass
    // still copies old.txt.
    ASSERT_EQ(RunArchive("data", 0, {Add("a.txt"), Add("b.big"), Add("c.txt")}), KQ_OK);
    auto codes = recorder.Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), KQ_NOTE_RUN_CANCELLED), codes.end());
    EXPECT_EQ(
        ReadMembers(Path("data.arq"), Path("scratch")),
        (std::vector<Member>{{"a.txt", Text("contents of a.txt\n")}, {"old.txt", Text("old")}}));
}

TEST_F(Process, ACancelDuringTheMemberPassLeavesTheArchiveAsItWas) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a")}, {"b.txt", Text("b")}});
    Bytes before = ReadFileBytes(Path("data.arq"));
    MakeFiles(dir.path(), {"c.txt"});
    CallbackRecorder recorder;
    recorder.hook = [](MemberBlock *block, std::int32_t code, std::uint32_t) -> std::int16_t {
        // Adding c.txt forces a rebuild, which is what makes the old members be copied at all. The
        // cancel then comes after c.txt has been written to the work file, and that addition must
        // be thrown away with it.
        if (code == KQ_NOTE_COPYING && std::string(block->name) == "a.txt")
            block->cancel = KQ_CANCEL;
        return 0;
    };
    ASSERT_EQ(RunArchive("data", 0, {Add("c.txt")}), KQ_OK);
    auto codes = recorder.Codes();
    ASSERT_GE(codes.size(), 3u);
    // Counted from the end: cancelled, run end, archive closed. The closing note is there because
    // the recorder was set up before RunArchive.
    EXPECT_EQ(codes[codes.size() - 3], KQ_NOTE_RUN_CANCELLED);
    EXPECT_EQ(codes[codes.size() - 2], KQ_NOTE_RUN_END);
    EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
}

// An archive file that exists but is empty holds no member: it takes
// additions like a new archive, and requests that change nothing leave no
// work file behind.
TEST_F(Process, AnExistingEmptyArchiveIsOpenedForUpdate) {
    MakeFiles(dir.path(), {"a.txt"});
    WriteFileBytes(Path("data.arq"), {});
    CallbackRecorder recorder;
    EXPECT_EQ(RunArchive("data", 0, {Delete("*"), Extract("*", "out")}), KQ_OK);
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    // An extraction that claims no member must not create its target directory.
    EXPECT_FALSE(FileExists(Path("out")));
    EXPECT_EQ(recorder.Count(KQ_NOTE_EXTRACT_ASK), 0);

    // The file is emptied again so that the second run starts from a file of zero length, whatever
    // the first run left.
    WriteFileBytes(Path("data.arq"), {});
    ASSERT_EQ(RunArchive("data", 0, {Add("a.txt"), Delete("*.none")}), KQ_OK);
    EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")),
              (std::vector<Member>{{"a.txt", Text("contents of a.txt\n")}}));
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
}

// A symbolic link back up the tree is not followed: each file is added once.
TEST_F(Process, ALinkLoopInTheTreeAddsEachFileOnce) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need privileges Windows programs do not have";
#else
    MakeFiles(dir.path(), {"src/a.c", "src/sub/b.c"});
    // The target ".." is resolved from the link's own directory, src/sub, so src/sub/up leads back
    // to src. Following it would find a.c again as src/sub/up/a.c, and so on without end.
    fs::create_directory_symlink("..", Path("src/sub/up"));
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Add("src/*.c")}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("data.arq")), (Names{"src\\a.c", "src\\sub\\b.c"}));
#endif
}

TEST_F(Process, AnArchiveWithoutEndHeaderIsReadToItsEnd) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a")}, {"b.txt", Text("b")}});
    Bytes bytes = ReadFileBytes(Path("data.arq"));
    // An end header has no name and is just the fixed 41 bytes. Without it the last member's data
    // runs to the end of the file, and reading must take that as the end of the archive and not as
    // an error.
    bytes.resize(bytes.size() - 41);  // the end header
    WriteFileBytes(Path("data.arq"), bytes);
    ASSERT_EQ(RunArchive("data", 0, {Delete("a.txt")}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("data.arq")), Names{"b.txt"});
}

TEST_F(Process, StoredNamesLongerThanAHeaderHoldArePassedOver) {
    std::string deep = "d";
    // Each step adds 11 characters: 1 + 22 * 11 = 243, and the file name with its separator brings
    // the stored name to 271. Every single directory name stays at 10 characters or fewer, so only
    // the stored name is too long, not a name on disk.
    while (deep.size() < 235)
        deep += "/dddddddddd";
    MakeFiles(dir.path(), {deep + "/a-rather-long-file-name.txt", "short.txt"});
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Add("*.txt")}), KQ_OK);
    EXPECT_EQ(ListMembers(Path("data.arq")), Names{"short.txt"});
}

// The committed fixture: a member whose name is one NUL byte (name length
// 1), then keep.txt, then the end header.  Every updating run, an addition
// or a matching deletion, must copy that member as it is: written as a
// string its header would be an end header, and keep.txt would be lost.
TEST_F(Process, AMemberNamedNulSurvivesEveryRebuild) {
    const Bytes fixture = FixtureFile("hostile/nul_name.arq");
    ASSERT_EQ(fixture.size(), 144u) << "fixture missing: tests/fixtures/hostile/nul_name.arq";
    // A member takes 8 bytes before its name, the name, 33 bytes behind it and its data. The first
    // is 8 + 1 + 33 + 5 = 47 bytes and keep.txt adds 8 + 8 + 33 + 7 = 56, which makes 103. The end
    // header's 41 bytes complete the 144 checked above.
    const std::size_t firstMember = 8 + 1 + 33 + 5;
    const std::size_t bothMembers = firstMember + 8 + 8 + 33 + 7;
    WriteFileText(Path("new.txt"), "new");
    const struct {
        Request request;
        Names listed;
        std::size_t kept;  // leading fixture bytes found whole in the result
    } cases[] = {
        {Add("new.txt"), {"new.txt", "", "keep.txt"}, bothMembers},
        {Delete("keep.txt"), {""}, firstMember},
    };
    for (const auto &c : cases) {
        WriteFileBytes(Path("data.arq"), fixture);
        ASSERT_EQ(RunArchive("data", 0, {c.request}), KQ_OK) << c.request.pattern;
        EXPECT_EQ(ListMembers(Path("data.arq")), c.listed) << c.request.pattern;
        Bytes after = ReadFileBytes(Path("data.arq"));
        // The copied bytes are searched for and not compared at offset 0, because in the first row
        // new.txt is written in front of them. Finding them in one piece proves that headers and
        // data were copied unchanged.
        EXPECT_NE(std::search(after.begin(), after.end(), fixture.begin(),
                              fixture.begin() + static_cast<std::ptrdiff_t>(c.kept)),
                  after.end())
            << c.request.pattern;
    }
}

// A member holds seconds from 1970 in 32 unsigned bits.  A file time outside
// is held as the nearest one inside, and named, never wrapped around to the
// other end (a 2107 file coming back as 1970, a 1969 one as 2105); times
// inside pass as they are.  Extraction gives the files the times held.
TEST_F(Process, TimesAMemberCannotHoldAreClampedAndNamed) {
    // The rows lie on both sides of each limit. 0 and 0xFFFFFFFF are themselves valid and must
    // pass without a note. The 2107 time is 2^32 plus 365 days; cut to 32 bits it would become
    // 31536000, a date in 1971, and -100 would become 4294967196.
    const struct {
        const char *name;
        std::int64_t time;
        std::uint32_t held;
        bool clamped;
    } cases[] = {
        {"1969.txt", -100, 0, true},
        {"1901.txt", -2147483000LL, 0, true},
        {"1970.txt", 0, 0, false},
        {"2024.txt", 1700000000, 1700000000u, false},
        {"2106.txt", 0xFFFFFFFFLL, 0xFFFFFFFFu, false},
        {"2107.txt", 0x100000000LL + 31536000, 0xFFFFFFFFu, true},
    };
    for (const auto &c : cases) {
        WriteFileText(Path(c.name), c.name);
        host::FileStatus status;
        // The time is set, read back and compared, since a file system may accept a time and round
        // or limit it. The order matters: status is only looked at once GetFileStatus has filled
        // it.
        if (!host::SetFileTimes(Path(c.name).c_str(), c.time) ||
            !host::GetFileStatus(Path(c.name).c_str(), &status) || status.writeTime != c.time)
            GTEST_SKIP() << "the file system cannot hold the time of " << c.name;
    }
    ASSERT_EQ(kqOpenArchive("t", 0), KQ_OK);
    ASSERT_EQ(kqAdd("*.txt"), KQ_OK);
    {
        CallbackRecorder recorder;
        ASSERT_EQ(kqProcessArchive(), KQ_OK);
        ASSERT_EQ(kqCloseArchive(), KQ_OK);
        for (const auto &c : cases) {
            auto note = std::find_if(recorder.notes.begin(), recorder.notes.end(),
                                     [&](const Notification &n) {
                                         return n.code == KQ_NOTE_TIME_CLAMPED && n.name == c.name;
                                     });
            // This checks both directions: a clamped time must be named, and a time that fits must
            // not be. Therefore 1970.txt, held as 0 like the two earlier files, must have no note.
            EXPECT_EQ(note != recorder.notes.end(), c.clamped) << c.name;
            if (note != recorder.notes.end()) {
                EXPECT_EQ(note->value, c.held) << c.name;
            }
        }
    }
    std::int32_t handle = kqOpenFile(Path("t.arq").c_str(), KQ_OPEN_READ);
    ASSERT_GE(handle, 0);
    MemberBlock block{};
    block.inputHandle = handle;
    std::size_t seen = 0;
    // The loop stops at any result other than KQ_OK, so a read error would look like the end of
    // the archive. The count compared after the loop catches that.
    for (std::int16_t r = kqFirst(&block); r == KQ_OK; r = kqNext(&block)) {
        for (const auto &c : cases)
            if (std::string(block.name) == c.name) {
                EXPECT_EQ(block.fileTime, c.held) << c.name;
            }
        ++seen;
    }
    kqCloseFile(handle);
    EXPECT_EQ(seen, std::size(cases));

    ASSERT_EQ(kqOpenArchive("t", KQ_ARCHIVE_EXTRACT_ONLY), KQ_OK);
    ASSERT_EQ(kqExtract("*.txt", "out"), KQ_OK);
    ASSERT_EQ(kqProcessArchive(), KQ_OK);
    ASSERT_EQ(kqCloseArchive(), KQ_OK);
    for (const auto &c : cases) {
        host::FileStatus status;
        ASSERT_TRUE(host::GetFileStatus(Path(std::string("out/") + c.name).c_str(), &status));
        // Files get the held time back, not the one they had: 1969.txt returns as 0. The cast
        // widens an unsigned value, so 0xFFFFFFFF is compared as 4294967295 and not as -1.
        EXPECT_EQ(status.writeTime, static_cast<std::int64_t>(c.held)) << c.name;
    }
}

}  // namespace
}  // namespace kq::test
