// addition_flags_test.cpp -- the opt-in addition flags: an update that keeps members not
// older than their files, additions stored without compressing, and additions offered first
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host.h"
#include "tests/archive/archive_fixture.h"

namespace kq::test {
namespace {

using AdditionFlags = ArchiveTest;
using Names = std::vector<std::string>;

void SetTime(const std::string &path, std::int64_t seconds) {
    ASSERT_TRUE(host::SetFileTimes(path.c_str(), seconds)) << path;
}

// The members WriteRawArchive writes carry the time 1000000000: a file as
// old is up to date, an older one too, a newer one replaces its member, and
// a file without a member is added.
TEST_F(AdditionFlags, UpdateKeepsEveryMemberNotOlderThanItsFile) {
    constexpr std::int64_t kMemberTime = 1000000000;
    WriteRawArchive(Path("data.arq"), {{"same.txt", Text("old same")},
                                       {"older.txt", Text("old older")},
                                       {"newer.txt", Text("old newer")},
                                       {"other.txt", Text("no file")}});
    std::filesystem::create_directories(Path("in"));
    struct File {
        const char *name;
        std::int64_t time;
    };
    for (const File &file : {File{"same.txt", kMemberTime}, File{"older.txt", kMemberTime - 60},
                             File{"newer.txt", kMemberTime + 1}, File{"fresh.txt", kMemberTime}}) {
        WriteFileText(Path(std::string("in/") + file.name), std::string("new ") + file.name);
        SetTime(Path(std::string("in/") + file.name), file.time);
    }
    CallbackRecorder recorder;
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_UPDATE, {Add(Path("in/*"))}), KQ_OK);
    Names upToDate;
    for (const Notification &note : recorder.notes) {
        if (note.code != KQ_NOTE_UP_TO_DATE) continue;
        upToDate.push_back(note.name);
        EXPECT_EQ(note.value, kMemberTime) << note.name;
    }
    std::sort(upToDate.begin(), upToDate.end());
    EXPECT_EQ(upToDate, (Names{"older.txt", "same.txt"}));
    std::vector<Member> members = ReadMembers(Path("data.arq"), Path("scratch"));
    std::vector<Member> expected = {{"fresh.txt", Text("new fresh.txt")},
                                    {"newer.txt", Text("new newer.txt")},
                                    {"same.txt", Text("old same")},
                                    {"older.txt", Text("old older")},
                                    {"other.txt", Text("no file")}};
    EXPECT_EQ(members, expected);

    // Nothing newer: the archive is not rewritten.
    struct stat was {};
    ASSERT_EQ(stat(Path("data.arq").c_str(), &was), 0);
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_UPDATE, {Add(Path("in/*"))}), KQ_OK);
    struct stat is {};
    ASSERT_EQ(stat(Path("data.arq").c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(WorkFilesIn(Path("")), Names{});
    // Without the flag every file replaces its member, as always.
    ASSERT_EQ(RunArchive("data", 0, {Add(Path("in/*"))}), KQ_OK);
    EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")).size(), 5u);
    EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch"))[2],
              (Member{"older.txt", Text("new older.txt")}));
}

// Text that compresses well is stored under KQ_ARCHIVE_STORE, enciphered
// under a password; the same file is compressed without the flag.
TEST_F(AdditionFlags, StoreAddsEveryFileStored) {
    std::string text(20000, 'a');
    WriteFileText(Path("text.txt"), text);
    for (const char *password : {"", "secret"}) {
        SCOPED_TRACE(password);
        kqSetPassword(password);
        for (std::int32_t flags : {KQ_ARCHIVE_STORE, 0}) {
            std::filesystem::remove(Path("data.arq"));
            ASSERT_EQ(RunArchive("data", flags, {Add(Path("text.txt"))}), KQ_OK);
            std::int32_t handle = kqOpenFile(Path("data.arq").c_str(), KQ_OPEN_READ);
            MemberBlock block{};
            block.inputHandle = handle;
            ASSERT_EQ(kqFirst(&block), KQ_OK);
            kqCloseFile(handle);
            EXPECT_EQ(block.method, flags != 0 ? KQ_METHOD_STORED : KQ_METHOD_COMPRESSED);
            if (flags != 0) {
                EXPECT_EQ(block.compressedSize, text.size());
            }
            EXPECT_EQ((block.flags & KQ_FLAG_ENCIPHERED) != 0, password[0] != '\0');
            EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")),
                      (std::vector<Member>{{"text.txt", Text(text)}}));
        }
    }
    kqSetPassword("");
}

// Each file is offered by the name it would be stored under; a veto keeps
// the member of that name as it was and opens nothing.
TEST_F(AdditionFlags, AskAdditionsOffersEachFileByItsStoredName) {
    WriteRawArchive(Path("data.arq"), {{"in\\keep.c", Text("old keep")}});
    std::filesystem::create_directories(Path("in/sub"));
    WriteFileText(Path("in/keep.c"), "new keep");
    WriteFileText(Path("in/take.c"), "new take");
    WriteFileText(Path("in/sub/deep.c"), "new deep");
    CallbackRecorder recorder;
    recorder.hook = [](MemberBlock *block, std::int32_t code, std::uint32_t) -> std::int16_t {
        return code == KQ_NOTE_ADD_ASK && std::string(block->name) != "in\\take.c" ? 1 : 0;
    };
    // Relative to the current directory, the test's own: stored with paths.
    ASSERT_EQ(
        RunArchive("data", KQ_ARCHIVE_ASK_ADDITIONS | KQ_ARCHIVE_SUBDIRECTORIES, {Add("in/*")}),
        KQ_OK);
    Names asked;
    for (const Notification &note : recorder.notes)
        if (note.code == KQ_NOTE_ADD_ASK) asked.push_back(note.name);
    EXPECT_EQ(asked, (Names{"in\\keep.c", "in\\take.c", "in\\sub\\deep.c"}));
    EXPECT_EQ(
        ReadMembers(Path("data.arq"), Path("scratch")),
        (std::vector<Member>{{"in\\take.c", Text("new take")}, {"in\\keep.c", Text("old keep")}}));
}

}  // namespace
}  // namespace kq::test
