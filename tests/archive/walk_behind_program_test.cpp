// walk_behind_program_test.cpp -- archives behind a program in front: appended, found and walked
// with kqFirst/kqNext, tested, copied and expanded member by member
#include <gtest/gtest.h>

#include "tests/member/member_fixture.h"

namespace kq::test {
namespace {

using Files = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

class WalkBehindProgram : public MemberTest {
  protected:
    // Appends files as members after whatever archive already holds, and
    // closes the archive with an end header, through the exports alone.
    void AppendMembers(const std::string &archive, const Files &files) {
        std::int32_t out = Open(archive, KQ_OPEN_READ | KQ_OPEN_WRITE);
        ASSERT_GE(kqLseek(out, 0, 2), 0);
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string plain = dir.File("in" + std::to_string(i));
            WriteFileBytes(plain, files[i].second);
            std::int32_t in = Open(plain, KQ_OPEN_READ);
            MemberBlock block = Block(in, out, files[i].first);
            ASSERT_EQ(kqAppendFile(&block), 0) << files[i].first;
            kqCloseFile(in);
        }
        MemberBlock end = Block(-1, out, "");
        ASSERT_EQ(kqWriteHeader(&end), 0);
        kqCloseFile(out);
    }
};

TEST_F(WalkBehindProgram, AppendListTestExpandBehindAProgram) {
    const Files files = {
        {"readme.txt", TextData(40000)},
        {"data.bin", RandomBytes(5000, 21)},
        {"bundle.CAB", TextData(3000)},
        {"empty", {}},
    };
    std::string archive = dir.File("setup.exe");
    WriteFileBytes(archive, RandomBytes(20000, 99));  // the program in front

    kqSetPassword("key");
    ASSERT_NO_FATAL_FAILURE(AppendMembers(archive, files));

    // Listing and testing need no password.
    kqSetPassword("");
    MemberBlock block = Block(Open(archive, KQ_OPEN_READ), -1, "");
    std::size_t n = 0;
    for (std::int16_t r = kqFirst(&block); r != KQ_ERR_END_OF_ARCHIVE; r = kqNext(&block)) {
        ASSERT_EQ(r, 0);
        ASSERT_LT(n, files.size());
        EXPECT_EQ(block.name, files[n].first);
        EXPECT_EQ(kqTestFile(&block), 0) << block.name;
        ++n;
    }
    EXPECT_EQ(n, files.size());

    // Expanding needs it; kqExpandFile leaves the stream after the member, so
    // the walk goes on with kqReadHeader.
    kqSetPassword("key");
    kqLseek(block.inputHandle, 0, 0);
    n = 0;
    for (std::int16_t r = kqFirst(&block); r == 0; r = kqReadHeader(&block)) {
        block.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
        EXPECT_EQ(kqExpandFile(&block), 0) << block.name;
        kqCloseFile(block.outputHandle);
        EXPECT_EQ(ReadFileBytes(expanded), files[n].second) << block.name;
        ++n;
    }
    EXPECT_EQ(n, files.size());
}

// A program in front that holds no 0x67, so no header magic starts in it.
std::vector<std::uint8_t> Program(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7) % 0x60);
    return bytes;
}

// The whole cycle through the exports: identify, list, test without the
// password, copy all members but one into a second archive (skipping the
// other), and expand the copy byte for byte.
TEST_F(WalkBehindProgram, CopyIntoASecondArchiveAndIdentifyBoth) {
    const Files files = {
        {"docs\\guide.txt", TextData(50000)},
        {"noise.bin", RandomBytes(7000, 5)},
        {"old.ARJ", TextData(4000)},
        {"empty.dat", {}},
    };
    std::string archive = dir.File("setup.exe");
    WriteFileBytes(archive, Program(20000));
    EXPECT_EQ(kqIsArchive(archive.c_str()), KQ_ERR_NOT_ARCHIVE);  // no member yet

    kqSetPassword("key");
    ASSERT_NO_FATAL_FAILURE(AppendMembers(archive, files));
    EXPECT_EQ(kqIsArchive(archive.c_str()), KQ_OK);

    // Copy every member but noise.bin; the listing needs no password.
    kqSetPassword("");
    std::string second = dir.File("copy.arq");
    std::int32_t in = Open(archive, KQ_OPEN_READ);
    std::int32_t out = Open(second, KQ_OPEN_CREATE | KQ_OPEN_READ);
    MemberBlock block = Block(in, -1, "");
    std::vector<std::string> listed;
    std::int16_t r = kqFirst(&block);
    EXPECT_EQ(kqTell(in), 20000 + 8 + 14 + 33);  // just after the first header
    while (r == 0) {
        listed.push_back(block.name);
        EXPECT_EQ(kqTestFile(&block), 0) << block.name;
        if (std::string(block.name) == "noise.bin") {
            r = kqNext(&block);
            continue;
        }
        block.outputHandle = out;
        ASSERT_EQ(kqCopyFile(in, out, &block), 0) << block.name;
        r = kqReadHeader(&block);
    }
    EXPECT_EQ(r, KQ_ERR_END_OF_ARCHIVE);
    ASSERT_EQ(listed.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(listed[i], files[i].first);
    MemberBlock end = Block(-1, out, "");
    ASSERT_EQ(kqWriteHeader(&end), 0);
    kqCloseFile(out);
    kqCloseFile(in);
    EXPECT_EQ(kqIsArchive(second.c_str()), KQ_OK);
    EXPECT_EQ(kqIsArchive(dir.File("copy").c_str()), KQ_OK);  // ".arq" is added

    // The copy expands byte for byte under the password.
    kqSetPassword("key");
    block = Block(Open(second, KQ_OPEN_READ), -1, "");
    std::size_t n = 0;
    for (r = kqFirst(&block); r == 0; r = kqReadHeader(&block), ++n) {
        if (n == 1) ++n;  // noise.bin was left out
        ASSERT_LT(n, files.size());
        EXPECT_EQ(block.name, files[n].first);
        EXPECT_EQ(block.flags & KQ_FLAG_ENCIPHERED, KQ_FLAG_ENCIPHERED);
        block.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
        EXPECT_EQ(kqExpandFile(&block), 0) << block.name;
        kqCloseFile(block.outputHandle);
        EXPECT_EQ(ReadFileBytes(expanded), files[n].second) << block.name;
    }
    EXPECT_EQ(r, KQ_ERR_END_OF_ARCHIVE);
    EXPECT_EQ(n, files.size());
}

}  // namespace
}  // namespace kq::test
