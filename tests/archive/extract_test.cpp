// extract_test.cpp -- extraction in an archive run: questions, targets, unsafe names, failures
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host.h"
#include "tests/archive/archive_fixture.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

using Extraction = ArchiveTest;
using Names = std::vector<std::string>;

// Converts the recorder's count to a signed 32-bit value, so that tests can compare it with plain
// literals such as 1 without mixing signed and unsigned.
std::int32_t Count(const CallbackRecorder &recorder, std::int32_t code) {
    return static_cast<std::int32_t>(recorder.Count(code));
}

// The answer AnswerOverwrite gives. The registered callback is a plain function with no context
// argument, so tests talk to it through globals; these keep their values from one test to the next
// and must be set before a run that relies on them.
std::int16_t overwriteAnswer = 0;
// Counts the calls of AnswerOverwrite. It is never reset by the callback, so a test sets it to 0
// before the runs it wants to measure.
std::int32_t overwriteAsked = 0;
std::int16_t KQ_API AnswerOverwrite(MemberBlock *, std::int32_t, std::uint32_t) {
    ++overwriteAsked;
    return overwriteAnswer;
}

// Neither out/deep nor its sub exists beforehand, so the run has to make the whole chain of
// directories, and the backslash in the stored name has to become a directory level on disk.
TEST_F(Extraction, MembersLandBelowTheDestinationWithTheirModeAndTime) {
    WriteRawArchive(Path("data.arq"), {{"sub\\a.txt", Text("a")}, {"b.txt", Text("b")}});
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Extract("*", "out/deep")}), KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("out/deep/sub/a.txt")), Text("a"));
    EXPECT_EQ(ReadFileBytes(Path("out/deep/b.txt")), Text("b"));
    host::FileStatus status;
    ASSERT_TRUE(host::GetFileStatus(Path("out/deep/b.txt").c_str(), &status));
    EXPECT_EQ(status.writeTime, 1000000000);
    // A member is first written to a temporary file beside its target and then renamed, so a
    // finished extraction must leave no work file in the destination.
    EXPECT_TRUE(WorkFilesIn(Path("out/deep")).empty());
    // Without subdirectories only the file-name part is appended.
    ASSERT_EQ(RunArchive("data", 0, {Extract("*a.txt", "flat\\er")}), KQ_OK);
    // The stored sub part is dropped, so the file is flat/er/a.txt and not flat/er/sub/a.txt. The
    // backslash in the destination itself still separates two directories.
    EXPECT_EQ(ReadFileBytes(Path("flat/er/a.txt")), Text("a"));
}

// Nor is the work file another run left: KQ00007.$$$ may hold the only copy
// of an archive whose replacement failed.
TEST_F(Extraction, ADirectoryMovedOrPutBackBetweenMembersIsFoundAnew) {
    // All three members share one directory: a.txt is written before the move, b.txt right at it
    // and c.txt after it. A run that went on using the directory it had found for a.txt would put
    // the other two into moved.
    WriteRawArchive(
        Path("data.arq"),
        {{"sub\\a.txt", Text("a")}, {"sub\\b.txt", Text("b")}, {"sub\\c.txt", Text("c")}});
    // With false, out/sub is missing when b.txt is due and the run has to make it again; with
    // true, a different, empty directory already stands under the same name.
    for (bool putBack : {false, true}) {
        SCOPED_TRACE(putBack);
        // Leftovers of the first pass have to go: the rename in the hook would fail if moved still
        // existed with a.txt in it.
        fs::remove_all(Path("out"));
        fs::remove_all(Path("moved"));
        CallbackRecorder recorder;
        // A static can be read by the lambda without a capture. It is assigned apart from its
        // declaration because an initializer would run only once, and the value must change with
        // each pass.
        static bool makeAnother;
        makeAnother = putBack;
        // Before b.txt the directory that a.txt went into is moved away,
        // and another one may be made in its place.
        recorder.hook = [](MemberBlock *block, std::int32_t code, std::uint32_t) -> std::int16_t {
            // The question for b.txt comes after a.txt is finished and before b.txt is written,
            // which makes it the exact moment to pull the directory away between two members.
            if (code == KQ_NOTE_EXTRACT_ASK && std::string(block->name).ends_with("b.txt")) {
                fs::rename("out/sub", "moved");
                if (makeAnother) fs::create_directory("out/sub");
            }
            // Zero lets the extraction go on; a 1 given to KQ_NOTE_EXTRACT_ASK would skip the
            // member.
            return 0;
        };
        ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Extract("*", "out/")}), KQ_OK);
        EXPECT_EQ(ReadFileBytes(Path("moved/a.txt")), Text("a"));
        EXPECT_EQ(ReadFileBytes(Path("out/sub/b.txt")), Text("b"));
        EXPECT_EQ(ReadFileBytes(Path("out/sub/c.txt")), Text("c"));
        // Checked apart from the new location, since a file written into the old directory would
        // otherwise go unnoticed.
        EXPECT_FALSE(fs::exists(Path("moved/b.txt")));
        EXPECT_TRUE(WorkFilesIn(Path("moved")).empty());
    }
}

TEST_F(Extraction, TheArchiveAndItsWorkFileAreNeverExtractedOver) {
    // The first work file of the process is KQ00001.$$$.
    const std::vector<Member> members = {{"data.arq", Text("not the archive")},
                                         {"KQ00001.$$$", Text("not the work file")},
                                         {"KQ00007.$$$", Text("not another run's")},
                                         {"ok.txt", Text("ok")}};
    // Names and data are kept in one list so that the same list can be compared with the archive
    // after the run.
    WriteRawArchive(Path("data.arq"), members);
    WriteFileText(Path("KQ00007.$$$"), "left by a killed run");
    CallbackRecorder recorder;
    // An empty destination puts the targets beside the archive, where the first three names meet
    // files that must survive. The deletion matches no member, but it makes the run rebuild the
    // archive through a work file, the one whose name the second member carries.
    ASSERT_EQ(RunArchive("data", 0, {Extract("*", ""), Delete("none")}), KQ_OK);
    Names unsafe;
    for (const auto &n : recorder.notes)
        if (n.code == KQ_NOTE_UNSAFE_NAME) unsafe.push_back(n.name);
    // Refusals are reported in the order of the members, and ok.txt is missing from the list
    // because it is extracted normally.
    EXPECT_EQ(unsafe, (Names{"data.arq", "KQ00001.$$$", "KQ00007.$$$"}));
    // A refused member is only left out of the extraction: the rebuilt archive still holds all
    // four with their data.
    EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")), members);
    EXPECT_EQ(ReadFileBytes(Path("ok.txt")), Text("ok"));
    EXPECT_EQ(ReadFileText(Path("KQ00007.$$$")), "left by a killed run");
}

TEST_F(Extraction, AReadOnlyMemberIsExtractedReadOnly) {
    WriteFileText(Path("ro.txt"), "read only");
    // The write bits are taken away before the file is added, because the archive records the
    // read-only state at that time and the later extraction sets it on out/ro.txt.
    fs::permissions(Path("ro.txt"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ASSERT_EQ(RunArchive("data", 0, {Add("ro.txt")}), KQ_OK);
    ASSERT_EQ(RunArchive("data", 0, {Extract("ro.txt", "out")}), KQ_OK);
    auto perms = fs::status(Path("out/ro.txt")).permissions();
    EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);
}

// A nonzero answer to KQ_NOTE_EXTRACT_ASK skips one extraction without failing the run: the
// deletion queued with it is still carried out.
TEST_F(Extraction, AVetoKeepsTheTargetAndTheMember) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("member")}, {"b.txt", Text("b")}});
    fs::create_directory(Path("out"));
    WriteFileText(Path("out/a.txt"), "existing");
    CallbackRecorder recorder;
    recorder.hook = [](MemberBlock *block, std::int32_t code, std::uint32_t) -> std::int16_t {
        if (code == KQ_NOTE_EXTRACT_ASK) {
            // The block shows the target path, not the member name: the destination out, an added
            // backslash and a.txt.
            EXPECT_STREQ(block->name, "out\\a.txt");
            return 1;
        }
        return 0;
    };
    ASSERT_EQ(RunArchive("data", 0, {Extract("a.txt", "out"), Delete("b.txt")}), KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), Text("existing"));
    // Only the deleted b.txt is gone. The veto concerns the file on disk and does not touch the
    // member a.txt.
    EXPECT_EQ(ListMembers(Path("data.arq")), Names{"a.txt"});
}

TEST_F(Extraction, TheOverwriteQuestionDecidesForWritableTargets) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("member")}});
    fs::create_directory(Path("out"));
    struct Case {
        bool registered;
        std::int16_t answer;
        const char *expected;
    };
    // With the callback registered, 0 keeps the existing file and 1 replaces it. With none
    // registered nobody is asked and the file is replaced, so the answer in the third case has no
    // effect.
    const Case cases[] = {{true, 0, "existing"}, {true, 1, "member"}, {false, 0, "member"}};
    for (const Case &c : cases) {
        // Written anew in each pass, since an earlier case may already have replaced it with the
        // member's data.
        WriteFileText(Path("out/a.txt"), "existing");
        overwriteAnswer = c.answer;
        overwriteAsked = 0;
        kqRegisterFunction(KQ_CALLBACK_OVERWRITE, c.registered ? AnswerOverwrite : nullptr);
        ASSERT_EQ(RunArchive("data", 0, {Extract("*", "out")}), KQ_OK);
        EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), Text(c.expected));
        // One existing target means exactly one question, whichever way it is answered.
        EXPECT_EQ(overwriteAsked, c.registered ? 1 : 0);
    }
    // The registration belongs to the library and not to this test, so it is taken back before
    // other tests run.
    kqRegisterFunction(KQ_CALLBACK_OVERWRITE, nullptr);
}

TEST_F(Extraction, AReadOnlyTargetIsReplacedOnlyWhenTheApplicationFreesIt) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("member")}});
    fs::create_directory(Path("out"));
    // Registered only to show that it stays unused: a read-only target is settled through
    // KQ_NOTE_READ_ONLY and not through the overwrite question, so the count must still be 0 after
    // both passes.
    kqRegisterFunction(KQ_CALLBACK_OVERWRITE, AnswerOverwrite);
    overwriteAsked = 0;
    for (bool freeIt : {false, true}) {
        SCOPED_TRACE(freeIt);
        WriteFileText(Path("out/a.txt"), "existing");
        fs::permissions(Path("out/a.txt"), fs::perms::owner_write, fs::perm_options::remove);
        CallbackRecorder recorder;
        static bool makeWritable;
        makeWritable = freeIt;
        recorder.hook = [](MemberBlock *block, std::int32_t code, std::uint32_t v) -> std::int16_t {
            // Value 0 marks the first note, the application's chance to make the target writable.
            // If it is still read-only afterwards, a second note with value 1 follows and the file
            // is kept.
            if (code == KQ_NOTE_READ_ONLY && v == 0 && makeWritable)
                fs::permissions(block->name, fs::perms::owner_write, fs::perm_options::add);
            return 0;
        };
        ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
        // The slash at the end matters: the hook passes block->name straight to the file system,
        // and with "out" the name would be out\a.txt, which is no path to the file on a host where
        // a backslash is an ordinary character.
        ASSERT_EQ(kqExtract("*", "out/"), KQ_OK);
        ASSERT_EQ(kqProcessArchive(), KQ_OK);
        ASSERT_EQ(kqCloseArchive(), KQ_OK);
        std::vector<std::uint32_t> readOnly;
        for (const auto &n : recorder.notes)
            if (n.code == KQ_NOTE_READ_ONLY) readOnly.push_back(n.value);
        const std::vector<std::uint32_t> expected =
            freeIt ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{0, 1};
        // Freed in time, the target gives the single note {0}; left alone, it gives {0, 1}.
        EXPECT_EQ(readOnly, expected);
        EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), Text(freeIt ? "member" : "existing"));
        // After the pass that did not free it the file is still read-only, and the next pass could
        // not write its starting text into it.
        fs::permissions(Path("out/a.txt"), fs::perms::owner_write, fs::perm_options::add);
    }
    EXPECT_EQ(overwriteAsked, 0);
    kqRegisterFunction(KQ_CALLBACK_OVERWRITE, nullptr);
}

TEST_F(Extraction, AWrongPasswordIsReportedAndNothingIsExtracted) {
    WriteFileText(Path("s.txt"), "secret");
    ASSERT_EQ(kqSetPassword("right"), KQ_OK);
    ASSERT_EQ(RunArchive("data", 0, {Add("s.txt")}), KQ_OK);
    // The password stays set in the library from run to run, so changing it between the runs is
    // enough to make the stored member unreadable.
    ASSERT_EQ(kqSetPassword("wrong"), KQ_OK);
    CallbackRecorder recorder;
    // The run itself succeeds even though the password is wrong; the failure of the member shows
    // only in the notes and in the missing file.
    ASSERT_EQ(RunArchive("data", 0, {Extract("*", "out")}), KQ_OK);
    // The application is told once that a password is needed, and once that the one in force does
    // not fit.
    EXPECT_EQ(Count(recorder, KQ_NOTE_PASSWORD_NEEDED), 1);
    EXPECT_EQ(Count(recorder, KQ_NOTE_BAD_PASSWORD), 1);
    EXPECT_FALSE(FileExists(Path("out/s.txt")));
    // Extracting with the right password afterwards shows that the failed attempt left the member
    // intact.
    ASSERT_EQ(kqSetPassword("right"), KQ_OK);
    ASSERT_EQ(RunArchive("data", 0, {Extract("*", "out")}), KQ_OK);
    EXPECT_EQ(ReadFileBytes(Path("out/s.txt")), Text("secret"));
}

// On a host with drives a colon past the start names an alternate data
// stream (t/a:b.txt would write a stream of t/a): such members are refused
// like a drive.  Elsewhere a colon is an ordinary character.
TEST_F(Extraction, ColonsAreRefusedWhereTheyNameStreams) {
    // The colon stands in three places: in the last part after a directory, in a name without
    // directories, and at the end of a directory part. The plain member shows that the refusals do
    // not stop the run.
    const std::vector<Member> members = {{"t/a:b.txt", Text("1")},
                                         {"file.txt:stream", Text("2")},
                                         {"dir:/x.txt", Text("3")},
                                         {"t/plain.txt", Text("ok")}};
    WriteRawArchive(Path("data.arq"), members);
    CallbackRecorder recorder;
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Extract("*", "out")}), KQ_OK);
    Names unsafe;
    for (const auto &n : recorder.notes)
        if (n.code == KQ_NOTE_UNSAFE_NAME) unsafe.push_back(n.name);
    EXPECT_EQ(ReadFileBytes(Path("out/t/plain.txt")), Text("ok"));
    if (host::HasDriveLetters()) {
        // The notes show the stored form of the names, in which the slashes have become
        // backslashes.
        EXPECT_EQ(unsafe, (Names{"t\\a:b.txt", "file.txt:stream", "dir:\\x.txt"}));
        // Writing to a stream would also create the file or directory before the colon, so the
        // absence of t/a, file.txt and dir shows that nothing was opened under the full names.
        EXPECT_FALSE(FileExists(Path("out/t/a")));
        EXPECT_FALSE(FileExists(Path("out/file.txt")));
        EXPECT_FALSE(FileExists(Path("out/dir")));
        EXPECT_EQ(fs::directory_iterator(Path("out/t"))->path().filename(), "plain.txt");
    } else {
        EXPECT_TRUE(unsafe.empty());
        EXPECT_EQ(ReadFileBytes(Path("out/t/a:b.txt")), Text("1"));
        EXPECT_EQ(ReadFileBytes(Path("out/file.txt:stream")), Text("2"));
        EXPECT_EQ(ReadFileBytes(Path("out/dir:/x.txt")), Text("3"));
    }
}

TEST_F(Extraction, NamesThatWouldLeaveTheDestinationAreNotExtracted) {
    fs::create_directories(Path("out/inside"));
    // This directory is the target of the link placed in the destination and has to be empty at
    // the end, since any file in it must have passed through that link.
    fs::create_directory(Path("outside"));
#if defined(_WIN32)
    // Symbolic links need privileges Windows programs do not have: there the
    // link member is an ordinary name.
    const bool withLink = false;
#else
    const bool withLink = true;
    fs::create_directory_symlink(Path("outside"), Path("out/link"));
#endif
    // Each of the first six names tries another way out: a parent step, an absolute path, more
    // steps up than down, a drive, a link already in the destination, and a last part that is
    // itself a parent step. For a/../../up.txt, one step down and two up end one level above out.
    const std::vector<Member> members = {
        {"../escape.txt", Text("1")},    {"/absolute.txt", Text("2")},
        {"a/../../up.txt", Text("3")},   {"C:drive.txt", Text("4")},
        {"link/through.txt", Text("5")}, {"inside/..", Text("6")},
        {"inside/ok.txt", Text("ok")}};
    WriteRawArchive(Path("data.arq"), members);
    WriteFileText(Path("keep.txt"), "k");
    CallbackRecorder recorder;
    // The added file makes the run rebuild the archive as well, so the refused members can be
    // checked for having been carried over.
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Extract("*", "out"), Add("keep.txt")}),
              KQ_OK);
    Names unsafe;
    for (const auto &n : recorder.notes)
        if (n.code == KQ_NOTE_UNSAFE_NAME) unsafe.push_back(n.name);
    Names expectedUnsafe{"..\\escape.txt", "\\absolute.txt", "a\\..\\..\\up.txt",
                         "link\\through.txt", "inside\\.."};
    if (!withLink) {
        // Index 3 is link\through.txt, which is not refused where no link could be made.
        expectedUnsafe.erase(expectedUnsafe.begin() + 3);
        EXPECT_EQ(ReadFileBytes(Path("out/link/through.txt")), Text("5"));
    }
    // A drive is a drive only where the host has drives; elsewhere "C:" is
    // part of an ordinary name.
    if (host::HasDriveLetters())
        expectedUnsafe.insert(expectedUnsafe.begin() + 3, "C:drive.txt");
    else
        EXPECT_EQ(ReadFileBytes(Path("out/C:drive.txt")), Text("4"));
    EXPECT_EQ(unsafe, expectedUnsafe);
    EXPECT_EQ(ReadFileBytes(Path("out/inside/ok.txt")), Text("ok"));
    EXPECT_TRUE(fs::is_empty(Path("outside")));
    EXPECT_FALSE(FileExists(Path("escape.txt")));
    EXPECT_FALSE(FileExists(Path("up.txt")));
    EXPECT_FALSE(FileExists("/absolute.txt"));
    // Every member stays in the rebuilt archive.
    Names expected{"keep.txt"};
    for (const auto &[name, data] : members) {
        std::string stored = name;
        // Members are stored with backslashes, so the names written here with slashes have to be
        // converted before the comparison. The added keep.txt comes first in the list because new
        // files go ahead of the kept members.
        std::replace(stored.begin(), stored.end(), '/', '\\');
        expected.push_back(stored);
    }
    EXPECT_EQ(ListMembers(Path("data.arq")), expected);
}

// A destination that already ends in '/' gets no second separator; the
// directories below it are made and the link test looks below it too.
TEST_F(Extraction, DestinationsWrittenWithSlashesGetOneSeparator) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need privileges Windows programs do not have";
#else
    fs::create_directories(Path("out"));
    fs::create_directory(Path("outside"));
    fs::create_directory_symlink(Path("outside"), Path("out/link"));
    WriteRawArchive(Path("data.arq"),
                    {{"sub\\deep\\a.txt", Text("a")}, {"link\\through.txt", Text("l")}});
    struct Case {
        const char *destination;
        // Only the separator between destination and member depends on how the destination is
        // written; the backslashes within the member name are shown unchanged.
        const char *asked;  // the target path the application is shown
    };
    const Case cases[] = {
        {"out/", "out/sub\\deep\\a.txt"},
        {"./out/", "./out/sub\\deep\\a.txt"},
        {"out", "out\\sub\\deep\\a.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.destination);
        // Removed so that each spelling has to make sub/deep itself; the link beside it stays for
        // the next pass.
        fs::remove_all(Path("out/sub"));
        CallbackRecorder recorder;
        ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Extract("*", c.destination)}),
                  KQ_OK);
        Names asked;
        Names unsafe;
        for (const auto &n : recorder.notes) {
            if (n.code == KQ_NOTE_EXTRACT_ASK) asked.push_back(n.name);
            if (n.code == KQ_NOTE_UNSAFE_NAME) unsafe.push_back(n.name);
        }
        // Just one question is expected: the member behind the link is refused before the
        // application is asked about it.
        EXPECT_EQ(asked, Names{c.asked});
        EXPECT_EQ(unsafe, Names{"link\\through.txt"});
        EXPECT_EQ(ReadFileBytes(Path("out/sub/deep/a.txt")), Text("a"));
        EXPECT_TRUE(WorkFilesIn(Path("out/sub/deep")).empty());
        EXPECT_TRUE(fs::is_empty(Path("outside")));
    }
#endif
}

// A member whose stored name names a directory is not written as a file:
// a name ending in a separator is refused, a name that meets an existing
// directory cannot take its place; the directory and the run go on.
TEST_F(Extraction, MembersNamingDirectoriesAreNotWrittenAsFiles) {
    const std::vector<Member> members = {
        {"sub\\a.txt", Text("a")}, {"sub\\", Text("")}, {"sub", Text("s")}, {"z.txt", Text("z")}};
    WriteRawArchive(Path("data.arq"), members);
    // Without the flag, sub\a.txt is reduced to a.txt, while the two members that name the
    // directory must fare the same in both passes.
    for (std::int32_t flags : {KQ_ARCHIVE_SUBDIRECTORIES, 0}) {
        SCOPED_TRACE(flags);
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out/sub"));
        CallbackRecorder recorder;
        ASSERT_EQ(RunArchive("data", flags, {Extract("*", "out"), Delete("none")}), KQ_OK);
        EXPECT_EQ(Count(recorder, KQ_NOTE_UNSAFE_NAME), 1);
        EXPECT_EQ(Count(recorder, KQ_NOTE_RENAME_FAILED), 1);
        EXPECT_TRUE(fs::is_directory(Path("out/sub")));
        if (flags != 0) {
            EXPECT_EQ(ReadFileBytes(Path("out/sub/a.txt")), Text("a"));
        }
        EXPECT_EQ(ReadFileBytes(Path("out/z.txt")), Text("z"));
        EXPECT_TRUE(WorkFilesIn(Path("out")).empty());
        EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")), members);
    }
}

// A target that is itself a symbolic link is replaced by the extracted
// file; the file the link pointed to is never written through it.
TEST_F(Extraction, ATargetThatIsALinkIsReplacedNotWrittenThrough) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need privileges Windows programs do not have";
#else
    fs::create_directory(Path("out"));
    WriteFileText(Path("elsewhere.txt"), "outside");
    fs::create_symlink(Path("elsewhere.txt"), Path("out/a.txt"));
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("member")}});
    ASSERT_EQ(RunArchive("data", 0, {Extract("a.txt", "out/")}), KQ_OK);
    // The finished temporary file is renamed onto out/a.txt, which replaces the link itself
    // instead of following it.
    EXPECT_FALSE(fs::is_symlink(Path("out/a.txt")));
    EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), Text("member"));
    EXPECT_EQ(ReadFileBytes(Path("elsewhere.txt")), Text("outside"));
#endif
}

// The first target path has 204 characters of destination, a separator and a 74-character name,
// 279 in all. The second ends at 204 + 1 + 9 = 214 and still fits, so one run shows both sides of
// the limit.
TEST_F(Extraction, ATargetPathOverTheLimitIsNotCutShort) {
    std::string destination = "out/" + std::string(200, 'd');
    std::string name = std::string(70, 'n') + ".txt";
    WriteRawArchive(Path("data.arq"), {{name, Text("long")}, {"short.txt", Text("s")}});
    CallbackRecorder recorder;
    ASSERT_EQ(RunArchive("data", 0, {Extract("*", destination)}), KQ_OK);
    EXPECT_EQ(Count(recorder, KQ_NOTE_UNSAFE_NAME), 1);
    EXPECT_EQ(ReadFileBytes(Path(destination + "/short.txt")), Text("s"));
    // Exactly one entry may be there, short.txt; a file under a shortened form of the long name
    // would be a second one.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path(destination)), fs::directory_iterator()),
              1);
}

TEST_F(Extraction, AFailedExpansionEndsTheRunAndHarmsNothing) {
    WriteRawArchive(
        Path("data.arq"),
        {{"a.txt", Text("good")}, {"b.txt", Text("broken member")}, {"c.txt", Text("c")}});
    Bytes bytes = ReadFileBytes(Path("data.arq"));
    std::string text(bytes.begin(), bytes.end());
    // Turns the r of "broken" into R. The length stays the same, so nothing but the check of the
    // data can notice the change; finding the word at all relies on the member being stored as
    // plain text.
    bytes[text.find("broken") + 1] ^= 0x20;  // the stored CRC no longer fits
    WriteFileBytes(Path("data.arq"), bytes);
    fs::create_directory(Path("out"));
    WriteFileText(Path("out/b.txt"), "existing");
    WriteFileText(Path("new.txt"), "n");
    CallbackRecorder recorder;
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    ASSERT_EQ(kqAdd("new.txt"), KQ_OK);
    ASSERT_EQ(kqExtract("*", "out"), KQ_OK);
    // Unlike a refused name or a wrong password, damaged data ends the whole run with an error.
    // The closing note is still sent, and the archive can still be closed normally.
    EXPECT_EQ(kqProcessArchive(), KQ_ERR_FAILED);
    EXPECT_EQ(recorder.Codes().back(), KQ_NOTE_RUN_END);
    EXPECT_EQ(kqCloseArchive(), KQ_OK);
    // What was finished before the failure stays. The existing b.txt survives because the damaged
    // data only ever went to a temporary file, and c.txt is never reached.
    EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), Text("good"));
    EXPECT_EQ(ReadFileBytes(Path("out/b.txt")), Text("existing"));
    EXPECT_FALSE(FileExists(Path("out/c.txt")));
    EXPECT_TRUE(WorkFilesIn(Path("out")).empty());
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    // The archive is still the damaged one, byte for byte: new.txt was queued in the same run, but
    // the rebuild was given up.
    EXPECT_EQ(ReadFileBytes(Path("data.arq")), bytes);
}

// A full stream table fails a run alike whether a file to add or the
// temporary file of a member to extract cannot get a handle: the run ends
// with KQ_ERR_NO_HANDLES and the archive stays as it was.  A failed
// addition ends the run before the members are read, so its extractions
// are not made either.
TEST_F(Extraction, AFullStreamTableFailsTheRunAndChangesNothing) {
    const struct {
        const char *what;
        std::int32_t flags;
        std::vector<Request> requests;
    } cases[] = {
        {"extract only", KQ_ARCHIVE_EXTRACT_ONLY, {Extract("a.txt", "out")}},
        {"extract and delete", 0, {Delete("b.txt"), Extract("a.txt", "out")}},
        {"add and extract", 0, {Add("new.txt"), Extract("a.txt", "out")}},
    };
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("member a")}, {"b.txt", Text("b")}});
    const Bytes before = ReadFileBytes(Path("data.arq"));
    WriteFileText(Path("new.txt"), "n");
    WriteFileText(Path("filler"), "f");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the same bytes back so that no case depends on how the one before it ended.
        WriteFileBytes(Path("data.arq"), before);
        ASSERT_EQ(kqOpenArchive("data", c.flags), KQ_OK);
        for (const auto &request : c.requests)
            ASSERT_EQ(Queue(request), KQ_OK);
        std::vector<std::int32_t> fillers;
        // Opens the same file again and again until the library returns a negative value. This
        // comes after opening the archive and queueing the requests, so the shortage is first felt
        // inside kqProcessArchive.
        for (std::int32_t h; (h = kqOpenFile(Path("filler").c_str(), KQ_OPEN_READ)) >= 0;)
            fillers.push_back(h);
        CallbackRecorder recorder;
        EXPECT_EQ(kqProcessArchive(), KQ_ERR_NO_HANDLES);
        EXPECT_EQ(recorder.Codes().back(), KQ_NOTE_RUN_END);
        // In the second case b.txt was queued for deletion, but a run that fails must not report
        // it as deleted.
        EXPECT_EQ(recorder.Count(KQ_NOTE_DELETED), 0u);
        // The handles go back before the next case, which needs a table with room to start from.
        for (std::int32_t h : fillers)
            kqCloseFile(h);
        EXPECT_EQ(kqCloseArchive(), KQ_OK);
        EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
        EXPECT_FALSE(FileExists(Path("out/a.txt")));
        // The directory may or may not have been made by the time the handle was refused; if it
        // exists, it must hold no temporary file.
        if (FileExists(Path("out"))) {
            EXPECT_TRUE(WorkFilesIn(Path("out")).empty());
        }
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    }
}

TEST_F(Extraction, AFailedRenameIsReportedAndTheTemporaryFileRemoved) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("member")}});
    // The file inside matters: a directory that is not empty cannot be replaced by a rename, so
    // the last step of the extraction is certain to fail.
    fs::create_directories(Path("out/a.txt"));
    WriteFileText(Path("out/a.txt/inside"), "x");
    CallbackRecorder recorder;
    // A failed rename concerns one member only: the run returns KQ_OK and the application learns
    // of it from the note.
    ASSERT_EQ(RunArchive("data", 0, {Extract("*", "out")}), KQ_OK);
    EXPECT_EQ(Count(recorder, KQ_NOTE_RENAME_FAILED), 1);
    EXPECT_EQ(ReadFileBytes(Path("out/a.txt/inside")), Text("x"));
    EXPECT_TRUE(WorkFilesIn(Path("out")).empty());
}

// The library gives back every name it stores itself: on a host without
// drive letters "c:x.txt" is added under that name, and comes out again.
TEST_F(Extraction, ANameWithAColonSecondComesBackWhereThereAreNoDrives) {
    if (host::HasDriveLetters()) GTEST_SKIP() << "the host has drive letters: c: is a drive";
    WriteFileText(Path("c:x.txt"), "colon");
    ASSERT_EQ(RunArchive("data", 0, {Add("c:x.txt")}), KQ_OK);
    ASSERT_EQ(ListMembers(Path("data.arq")), Names{"c:x.txt"});
    CallbackRecorder recorder;
    ASSERT_EQ(RunArchive("data", 0, {Extract("*", "out")}), KQ_OK);
    EXPECT_EQ(Count(recorder, KQ_NOTE_UNSAFE_NAME), 0);
    EXPECT_EQ(ReadFileText(Path("out/c:x.txt")), "colon");
}

// An archive whose member aXb.txt has its X turned into a NUL: the header
// holds the name a, NUL, b.txt (7 bytes).
Bytes ArchiveWithNulInAName(const std::string &archive) {
    WriteRawArchive(archive, {{"aXb.txt", Text("hidden")}, {"keep.txt", Text("k")}});
    Bytes bytes = ReadFileBytes(archive);
    const std::string written = "aXb.txt";
    // The first match is the name in the header of the first member, and at[1] is its X.
    // Overwriting one byte in place keeps the length of the name and the position of everything
    // after it.
    auto at = std::search(bytes.begin(), bytes.end(), written.begin(), written.end());
    at[1] = 0;
    WriteFileBytes(archive, bytes);
    // That is 54 bytes from the start of the file: 7 for the name, 6 for the data "hidden" and 41
    // for the rest of the member. Tests look for this block in rebuilt archives.
    return Bytes(bytes.begin(), bytes.begin() + (8 + 7 + 33 + 6));  // that whole member
}

// Such a name is never extracted under the shorter name "a" (it is refused
// as an unsafe name, code 45), an added file "a" does not replace it, and
// every rebuild keeps its header byte for byte.
TEST_F(Extraction, ANameHoldingANulIsNeverExtractedReplacedOrShortened) {
    const Bytes member = ArchiveWithNulInAName(Path("data.arq"));
    WriteFileText(Path("new.txt"), "new");
    CallbackRecorder recorder;
    ASSERT_EQ(RunArchive("data", 0, {Extract("*", "out"), Add("new.txt")}), KQ_OK);
    Names unsafe;
    for (const auto &n : recorder.notes)
        if (n.code == KQ_NOTE_UNSAFE_NAME) unsafe.push_back(n.name);
    // The note carries the name as a C string, so it reads as "a" although the header holds seven
    // bytes. The member list below shows it in the same way.
    EXPECT_EQ(unsafe, Names{"a"});
    EXPECT_FALSE(FileExists(Path("out/a")));
    EXPECT_EQ(ReadFileText(Path("out/keep.txt")), "k");
    EXPECT_EQ(ListMembers(Path("data.arq")), (Names{"new.txt", "a", "keep.txt"}));
    Bytes after = ReadFileBytes(Path("data.arq"));
    // Searching for the whole block checks header and data together, wherever the rebuild has
    // placed the member behind the added file.
    EXPECT_NE(std::search(after.begin(), after.end(), member.begin(), member.end()), after.end());

    WriteFileText(Path("a"), "a file");
    ASSERT_EQ(RunArchive("data", 0, {Add("a")}), KQ_OK);
    // The two entries that read "a" are different members: the first is the file just added, the
    // third is the one with the NUL. A comparison that stopped at the NUL would have taken them
    // for the same name and left only one.
    EXPECT_EQ(ListMembers(Path("data.arq")), (Names{"a", "new.txt", "a", "keep.txt"}));
    after = ReadFileBytes(Path("data.arq"));
    EXPECT_NE(std::search(after.begin(), after.end(), member.begin(), member.end()), after.end());
}

}  // namespace
}  // namespace kq::test
