// member_cycle_test.cpp -- an application's member-by-member cycle, listed with kqFirst/kqNext
// behind leading data
#include <gtest/gtest.h>

#include "tests/member/member_fixture.h"

namespace kq::test {
namespace {

// Builds an archive with the member-level calls behind 20000 random bytes, then walks it twice
// through one input handle. The first walk tests each member, the second expands each one and
// compares it with its source bytes. The password is library state, set before the writing,
// emptied for the tests and set again before the expansion.
class ApplicationCycleTest : public MemberTest {};

TEST_F(ApplicationCycleTest, AppendListTestExpandBehindAProgram) {
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"readme.txt", TextData(40000)},
        {"data.bin", RandomBytes(5000, 21)},
        {"bundle.CAB", TextData(3000)},
        {"empty", {}},
    };
    std::string archive = dir.File("setup.exe");
    WriteFileBytes(archive, RandomBytes(20000, 99));  // the program in front

    kqSetPassword("key");
    std::int32_t out = Open(archive, KQ_OPEN_READ | KQ_OPEN_WRITE);
    // Origin 2 seeks from the end, so the result is the file size and the first member is written
    // directly after the program instead of over it.
    ASSERT_EQ(kqLseek(out, 0, 2), 20000);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string plain = dir.File("in" + std::to_string(i));
        WriteFileBytes(plain, files[i].second);
        std::int32_t in = Open(plain, KQ_OPEN_READ);
        MemberBlock block = Block(in, out, files[i].first);
        ASSERT_EQ(kqAppendFile(&block), 0) << files[i].first;
        kqCloseFile(in);
    }
    // The last header has no input handle and an empty name. The first walk below relies on it to
    // get KQ_ERR_END_OF_ARCHIVE after the fourth member.
    MemberBlock end = Block(-1, out, "");
    ASSERT_EQ(kqWriteHeader(&end), 0);
    kqCloseFile(out);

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
    // The first walk has used this handle up to the end of the archive, so it goes back to offset
    // 0 before kqFirst searches again.
    kqLseek(block.inputHandle, 0, 0);
    n = 0;
    for (std::int16_t r = kqFirst(&block); r == 0; r = kqReadHeader(&block)) {
        block.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
        EXPECT_EQ(kqExpandFile(&block), 0) << block.name;
        kqCloseFile(block.outputHandle);
        EXPECT_EQ(ReadFileBytes(expanded), files[n].second) << block.name;
        ++n;
    }
    // The loop above stops at any nonzero result, errors included, so only this count shows that
    // all four members were expanded.
    EXPECT_EQ(n, files.size());
}

}  // namespace
}  // namespace kq::test
