// transfer_test.cpp -- kqTestFile, kqSkipFile, kqCopyFile and kqAppendFile on single members
#include <gtest/gtest.h>

#include "core/heap.h"
#include "core/library_state.h"
#include "core/stream_table.h"
#include "tests/member/member_fixture.h"

namespace kq::test {
namespace {

class TransferTest : public MemberTest {
  protected:
    // An archive holding one member appended from data, then an end header.
    // Returns the block as kqReadHeader gives it back.
    MemberBlock MakeArchive(const std::string &name, const std::vector<std::uint8_t> &data) {
        std::string plain = dir.File("plain.dat");
        WriteFileBytes(plain, data);
        std::int32_t in = Open(plain, KQ_OPEN_READ);
        std::int32_t out = Open(archive, KQ_OPEN_CREATE | KQ_OPEN_READ);
        MemberBlock block = Block(in, out, name);
        EXPECT_EQ(kqAppendFile(&block), 0);
        MemberBlock end = Block(-1, out, "");
        EXPECT_EQ(kqWriteHeader(&end), 0);
        kqCloseFile(in);
        kqCloseFile(out);
        return ReadBack(archive);
    }

    // Opens file and reads its first header; the handle stays open in
    // block.inputHandle.
    MemberBlock ReadBack(const std::string &file) {
        MemberBlock block = Block(Open(file, KQ_OPEN_READ), -1, "");
        EXPECT_EQ(kqReadHeader(&block), 0);
        return block;
    }

    std::string archive = dir.File("one.arq");
};

TEST_F(TransferTest, TestFileChecksStoredBytesWithoutPassword) {
    kqSetPassword("secret");
    MemberBlock block = MakeArchive("t.txt", TextData(20000));
    ASSERT_EQ(block.flags & KQ_FLAG_ENCIPHERED, KQ_FLAG_ENCIPHERED);
    kqSetPassword("");
    std::int32_t dataStart = kqTell(block.inputHandle);
    CallbackRecorder recorder;
    EXPECT_EQ(kqTestFile(&block), 0);
    EXPECT_EQ(kqTell(block.inputHandle), dataStart);
    ASSERT_GE(recorder.notes.size(), 3u);
    EXPECT_EQ(recorder.notes.front().code, KQ_NOTE_TESTING);
    EXPECT_EQ(recorder.notes.front().value, 0u);
    EXPECT_EQ(recorder.notes[recorder.notes.size() - 2].value, block.compressedSize);
    EXPECT_EQ(recorder.notes.back().code, KQ_NOTE_TESTED);
    EXPECT_EQ(recorder.notes.back().value, block.storedCrc);
}

TEST_F(TransferTest, TestFileFindsDamageAndShortData) {
    MemberBlock block = MakeArchive("t.txt", TextData(20000));
    std::int32_t dataStart = kqTell(block.inputHandle);
    kqCloseFile(block.inputHandle);
    auto bytes = ReadFileBytes(archive);
    bytes[static_cast<std::size_t>(dataStart) + 5] ^= 1;
    WriteFileBytes(archive, bytes);
    block = ReadBack(archive);
    EXPECT_EQ(kqTestFile(&block), KQ_ERR_CRC);
    EXPECT_EQ(kqTell(block.inputHandle), dataStart);

    block.compressedSize = 0x100000;  // more than the file holds
    EXPECT_EQ(kqTestFile(&block), KQ_ERR_SHORT_READ);
    EXPECT_EQ(kqTell(block.inputHandle), dataStart);

    block.nameLength = 0;
    EXPECT_EQ(kqTestFile(&block), KQ_ERR_END_OF_ARCHIVE);
    block.inputHandle = -1;
    EXPECT_EQ(kqTestFile(&block), KQ_ERR_BAD_HANDLE);
    EXPECT_EQ(kqTestFile(nullptr), KQ_ERR_INVALID_ARG);
}

// Found by fuzzing: a damaged size makes the first member's stored bytes run
// past the end of the file.  The short read left the stream at the end, so that the skip
// to the next header started from there, beyond the file.
TEST_F(TransferTest, ListingGoesOnFromTheDataAfterAShortTest) {
    const auto bytes = FixtureFile("fuzz/test_short_read.arq");
    ASSERT_EQ(bytes.size(), 377u) << "fixture missing: tests/fixtures/fuzz/test_short_read.arq";
    std::string file = dir.File("short.arq");
    WriteFileBytes(file, bytes);
    MemberBlock block = Block(Open(file, KQ_OPEN_READ), -1, "");
    std::vector<std::pair<std::string, std::int16_t>> tested;
    for (std::int16_t r = kqReadHeader(&block); r == KQ_OK; r = kqReadHeader(&block)) {
        std::int32_t dataStart = kqTell(block.inputHandle);
        tested.emplace_back(block.name, kqTestFile(&block));
        EXPECT_EQ(kqTell(block.inputHandle), dataStart) << block.name;
        if (kqSkipFile(&block) != KQ_OK) break;
    }
    const std::vector<std::pair<std::string, std::int16_t>> expected{{"a.txt", KQ_ERR_SHORT_READ}};
    EXPECT_EQ(tested, expected);
}

// The test buffer halves down to 256 bytes.  A compressed member is also
// decoded, which needs no ring; where the heap cannot give the decoder its
// table, the CRC alone is tested, and the member passes on it.
// Once the table is there (it lasts until kqCleanup), 256 bytes are all
// that a full test needs.
TEST_F(TransferTest, TestFileOutOfMemoryAndHalving) {
    HeapFaultGuard guard;
    for (const char *name : {"t.ZIP", "t.txt"}) {
        MemberBlock block = MakeArchive(name, TextData(20000));
        bool compressed = block.method == KQ_METHOD_COMPRESSED;
        std::uint64_t live = heap_testing::LiveBlocks();
        heap_testing::RefuseAll();
        EXPECT_EQ(kqTestFile(&block), KQ_ERR_NO_MEMORY) << name;
        heap_testing::Reset();
        EXPECT_EQ(heap_testing::LiveBlocks(), live) << name;
        heap_testing::RefuseAtOrAbove(257);  // only the last size, 256 bytes, is granted
        EXPECT_EQ(kqTestFile(&block), KQ_OK) << name;
        heap_testing::Reset();
        EXPECT_EQ(heap_testing::LiveBlocks(), live) << name;
        EXPECT_EQ(kqTestFile(&block), KQ_OK) << name;

        block.uncompressedSize -= 5000;
        live = heap_testing::LiveBlocks();
        heap_testing::RefuseAtOrAbove(257);
        EXPECT_EQ(kqTestFile(&block), KQ_ERR_CRC) << name;
        heap_testing::Reset();
        EXPECT_EQ(heap_testing::LiveBlocks(), live) << name;
        if (compressed) {
            // Without the table the CRC is all that is tested.
            kqCleanup();
            kqInit();
            heap_testing::RefuseAtOrAbove(257);
            EXPECT_EQ(kqTestFile(&block), KQ_OK) << name;
            heap_testing::Reset();
        }
        kqCloseFile(block.inputHandle);
    }
}

TEST_F(TransferTest, SkipFileMovesPastTheMember) {
    MemberBlock block = MakeArchive("t.txt", TextData(20000));
    std::int32_t dataStart = kqTell(block.inputHandle);
    EXPECT_EQ(kqSkipFile(&block), 0);
    EXPECT_EQ(kqTell(block.inputHandle),
              dataStart + static_cast<std::int32_t>(block.compressedSize));
    EXPECT_EQ(kqReadHeader(&block), KQ_ERR_END_OF_ARCHIVE);
    block.inputHandle = 9;  // not open
    EXPECT_EQ(kqSkipFile(&block), KQ_ERR_FAILED);
}

TEST_F(TransferTest, CopyFileKeepsAnEncipheredMemberReadable) {
    kqSetPassword("secret");
    const auto data = TextData(30000);
    MemberBlock block = MakeArchive("t.txt", data);
    std::string copy = dir.File("copy.arq");
    std::int32_t out = Open(copy, KQ_OPEN_CREATE | KQ_OPEN_READ);
    block.outputHandle = -1;  // the header goes to the output passed, like the data
    CallbackRecorder recorder;
    ASSERT_EQ(kqCopyFile(block.inputHandle, out, &block), 0);
    EXPECT_EQ(block.outputHandle, -1);
    ASSERT_FALSE(recorder.notes.empty());
    EXPECT_EQ(recorder.notes.back().code, KQ_NOTE_COPYING);
    EXPECT_EQ(recorder.notes.back().value, block.compressedSize);
    MemberBlock end = Block(-1, out, "");
    kqWriteHeader(&end);
    kqCloseFile(out);

    // Same bytes as the original archive, which had just this member.
    EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(archive));
    MemberBlock back = ReadBack(copy);
    back.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
    ASSERT_EQ(kqExpandFile(&back), 0);
    kqCloseFile(back.outputHandle);
    EXPECT_EQ(ReadFileBytes(expanded), data);
}

TEST_F(TransferTest, CopyFileFailures) {
    HeapFaultGuard guard;
    MemberBlock block = MakeArchive("t.txt", TextData(30000));
    std::int32_t dataStart = kqTell(block.inputHandle);
    std::string copy = dir.File("copy.arq");
    std::int32_t out = Open(copy, KQ_OPEN_CREATE | KQ_OPEN_READ);
    std::int32_t readOnly = Open(copy, KQ_OPEN_READ);
    EXPECT_EQ(kqCopyFile(-1, out, &block), KQ_ERR_BAD_HANDLE);
    EXPECT_EQ(kqCopyFile(block.inputHandle, -1, &block), KQ_ERR_BAD_HANDLE);
    EXPECT_EQ(kqCopyFile(block.inputHandle, out, nullptr), KQ_ERR_INVALID_ARG);

    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseAll();
    EXPECT_EQ(kqCopyFile(block.inputHandle, out, &block), KQ_ERR_NO_MEMORY);
    heap_testing::Reset();
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    EXPECT_EQ(kqTell(out), 0);  // nothing written

    // The stored bytes are cut short.
    std::uint32_t size = block.compressedSize;
    block.compressedSize = 0x100000;
    EXPECT_EQ(kqCopyFile(block.inputHandle, out, &block), KQ_ERR_SHORT_READ);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    block.compressedSize = size;

    // An output that takes no bytes.
    kqLseek(block.inputHandle, dataStart, 0);
    EXPECT_EQ(kqCopyFile(block.inputHandle, readOnly, &block), KQ_ERR_SHORT_WRITE);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
}

TEST_F(TransferTest, AppendFileWritesHeaderAndData) {
    const auto data = Repeat("abc", 140);
    MemberBlock block = MakeArchive("dir\\abc.txt", data);
    EXPECT_STREQ(block.name, "dir\\abc.txt");
    EXPECT_EQ(block.method, KQ_METHOD_COMPRESSED);
    EXPECT_EQ(block.compressedSize, 14u);
    EXPECT_EQ(block.uncompressedSize, 420u);
    EXPECT_EQ(block.storedCrc, 0x907DCE0Du);
    EXPECT_EQ(block.versionMadeBy, 0x31);
    EXPECT_EQ(block.fileMode & KQ_MODE_REGULAR, KQ_MODE_REGULAR);
    // 8 + name + 33 header bytes, then the data, then an 8 + 33 byte end header.
    auto bytes = ReadFileBytes(archive);
    ASSERT_EQ(bytes.size(), 8u + 11u + 33u + 14u + 41u);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 19), "dir/abc.txt");
    EXPECT_EQ(bytes[52], 0x00);
    EXPECT_EQ(bytes[53], 0x05);
    EXPECT_EQ(bytes[65], 0xA0);

    // A name no header can hold is refused before anything is written.
    std::int32_t in = Open(dir.File("plain.dat"), KQ_OPEN_READ);
    std::int32_t out = Open(dir.File("long.arq"), KQ_OPEN_CREATE | KQ_OPEN_READ);
    MemberBlock longName = Block(in, out, std::string(255, 'n'));
    EXPECT_EQ(kqAppendFile(&longName), KQ_ERR_BAD_NAME);
    EXPECT_EQ(kqTell(out), 0);

    MemberBlock refused = Block(-1, 0, "x");
    EXPECT_EQ(kqAppendFile(&refused), KQ_ERR_BAD_HANDLE);
    EXPECT_EQ(kqAppendFile(nullptr), KQ_ERR_INVALID_ARG);
}

std::int16_t CancelOnProgress(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    if (code == KQ_NOTE_COMPRESSING && value > 0) block->cancel = KQ_CANCEL;
    return 0;
}

// A failed addition leaves the output just after its rewritten header, and
// the offset where the header began cuts the archive back whole.
TEST_F(TransferTest, FailedAppendCanBeCutBack) {
    HeapFaultGuard guard;
    std::string plain = dir.File("plain.dat");
    WriteFileBytes(plain, Repeat("abc", 140));
    std::string big = dir.File("big.dat");
    WriteFileBytes(big, TextData(300000));
    std::int32_t out = Open(archive, KQ_OPEN_CREATE | KQ_OPEN_READ);
    std::int32_t in = Open(plain, KQ_OPEN_READ);
    MemberBlock first = Block(in, out, "first.txt");
    ASSERT_EQ(kqAppendFile(&first), 0);
    kqCloseFile(in);

    const struct {
        const char *what;
        bool cancel;
        std::int16_t expected;
    } cases[] = {{"cancel", true, KQ_ERR_CANCELLED}, {"memory", false, KQ_ERR_NO_MEMORY}};
    for (const auto &c : cases) {
        in = Open(big, KQ_OPEN_READ);
        MemberBlock second = Block(in, out, "second.txt");
        std::int32_t start = kqTell(out);
        CallbackRecorder recorder;
        if (c.cancel) {
            recorder.hook = CancelOnProgress;
        } else {
            kqCleanup();                          // the dictionary kept from the first member goes
            heap_testing::RefuseAtOrAbove(4096);  // the encoder's dictionary
        }
        EXPECT_EQ(kqAppendFile(&second), c.expected) << c.what;
        heap_testing::Reset();
        EXPECT_EQ(kqTell(out), start + 8 + 10 + 33) << c.what;
        kqCloseFile(in);
        ASSERT_TRUE(TruncateFile(out, start));
    }
    MemberBlock end = Block(-1, out, "");
    kqWriteHeader(&end);
    kqCloseFile(out);

    MemberBlock back = ReadBack(archive);
    EXPECT_STREQ(back.name, "first.txt");
    EXPECT_EQ(kqTestFile(&back), 0);
    EXPECT_EQ(kqSkipFile(&back), 0);
    EXPECT_EQ(kqReadHeader(&back), KQ_ERR_END_OF_ARCHIVE);
}

// kqCopyFile writes the block's name as kqWriteHeader does: the string,
// with nameLength set to its length.  A caller who renamed the member in its
// block gets the new name, whatever nameLength the old one left; a header
// name that holds a NUL is copied up to it; and a block whose string is
// empty is refused, as its header would be an end header that hides every
// member after it.  (The archive run keeps such names whole.)
TEST_F(TransferTest, CopyFileWritesTheBlocksNameString) {
    const struct {
        const char *written;
        int nulAt;            // where a NUL is put into the stored name; -1: none
        const char *renamed;  // copied into the block after reading, or null
        const char *copied;   // the name the copy holds; null: refused
    } cases[] = {
        {"longname.txt", -1, "a.txt", "a.txt"},  {"aXb.txt", 1, nullptr, "a"},
        {"ab.txX", 5, nullptr, "ab.tx"},         {"X", 0, nullptr, nullptr},
        {"plain.txt", -1, nullptr, "plain.txt"},
    };
    const auto data = TextData(3000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        MemberBlock block = MakeArchive(c.written, data);
        kqCloseFile(block.inputHandle);
        auto bytes = ReadFileBytes(archive);
        if (c.nulAt >= 0) bytes[8 + static_cast<std::size_t>(c.nulAt)] = 0;
        WriteFileBytes(archive, bytes);
        block = ReadBack(archive);
        ASSERT_EQ(block.nameLength, static_cast<std::int32_t>(std::strlen(c.written)));
        if (c.renamed != nullptr) std::strcpy(block.name, c.renamed);

        std::string copy = dir.File("copy.arq");
        std::int32_t out = Open(copy, KQ_OPEN_CREATE | KQ_OPEN_READ);
        if (c.copied == nullptr) {
            EXPECT_EQ(kqCopyFile(block.inputHandle, out, &block), KQ_ERR_BAD_NAME);
            EXPECT_EQ(kqTell(out), 0);
            kqCloseFile(out);
            kqCloseFile(block.inputHandle);
            continue;
        }
        ASSERT_EQ(kqCopyFile(block.inputHandle, out, &block), 0);
        EXPECT_EQ(block.nameLength, static_cast<std::int32_t>(std::strlen(c.copied)));
        MemberBlock end = Block(-1, out, "");
        kqWriteHeader(&end);
        kqCloseFile(out);
        kqCloseFile(block.inputHandle);

        // The original's bytes with the name in the header replaced.
        const std::size_t oldLength = std::strlen(c.written);
        const std::size_t newLength = std::strlen(c.copied);
        std::vector<std::uint8_t> expected(bytes.begin(), bytes.begin() + 8);
        expected[6] = static_cast<std::uint8_t>(newLength);
        expected.insert(expected.end(), c.copied, c.copied + newLength);
        expected.insert(expected.end(), bytes.begin() + 8 + static_cast<std::ptrdiff_t>(oldLength),
                        bytes.end());
        EXPECT_EQ(ReadFileBytes(copy), expected);
        MemberBlock back = ReadBack(copy);
        EXPECT_STREQ(back.name, c.copied);
        back.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
        EXPECT_EQ(kqExpandFile(&back), 0);
        kqCloseFile(back.outputHandle);
        EXPECT_EQ(ReadFileBytes(expanded), data);
        EXPECT_EQ(kqReadHeader(&back), KQ_ERR_END_OF_ARCHIVE);
        kqCloseFile(back.inputHandle);
    }
}

// Testing and expanding agree on every size a header may give: a member
// that tests sound expands, and one whose size is larger or smaller than its
// stored bytes hold fails both with a CRC error.  Either way the expansion
// leaves the stream just after the member, where the next header begins.
TEST_F(TransferTest, TestAndExpandAgreeOnTheSizeAndExpandEndsAfterTheMember) {
    const struct {
        const char *name;
        std::int64_t delta;  // added to uncompressedSize
        std::int16_t expected;
    } cases[] = {
        {"t.ZIP", 0, KQ_OK},          {"t.ZIP", -1, KQ_ERR_CRC}, {"t.ZIP", -5000, KQ_ERR_CRC},
        {"t.ZIP", 1, KQ_ERR_CRC},     {"t.txt", 0, KQ_OK},       {"t.txt", -5000, KQ_ERR_CRC},
        {"t.txt", -9999, KQ_ERR_CRC}, {"t.txt", 1, KQ_ERR_CRC},  {"t.txt", 5000, KQ_ERR_CRC},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.delta));
        MemberBlock block = MakeArchive(c.name, TextData(10000));
        ASSERT_EQ(block.method,
                  std::strcmp(c.name, "t.ZIP") == 0 ? KQ_METHOD_STORED : KQ_METHOD_COMPRESSED);
        std::int32_t dataStart = kqTell(block.inputHandle);
        block.uncompressedSize = static_cast<std::uint32_t>(block.uncompressedSize + c.delta);
        EXPECT_EQ(kqTestFile(&block), c.expected);
        EXPECT_EQ(kqTell(block.inputHandle), dataStart);
        block.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
        EXPECT_EQ(kqExpandFile(&block), c.expected);
        kqCloseFile(block.outputHandle);
        EXPECT_EQ(kqTell(block.inputHandle),
                  dataStart + static_cast<std::int32_t>(block.compressedSize));
        EXPECT_EQ(kqReadHeader(&block), KQ_ERR_END_OF_ARCHIVE);
        kqCloseFile(block.inputHandle);
    }
}

// Every size short of a compressed member's data by up to a chunk and a
// half: whatever the decoder's look-ahead lets expanding take for sound,
// testing says the same.
TEST_F(TransferTest, TestAgreesWithExpandOnEveryShortenedSize) {
    MemberBlock block = MakeArchive("t.txt", TextData(10000));
    ASSERT_EQ(block.method, KQ_METHOD_COMPRESSED);
    const std::uint32_t size = block.uncompressedSize;
    std::int32_t dataStart = kqTell(block.inputHandle);
    int failed = 0;
    for (std::uint32_t cut = 1; cut <= 6000; cut += 7) {
        kqLseek(block.inputHandle, dataStart, 0);
        block.uncompressedSize = size - cut;
        std::int16_t tested = kqTestFile(&block);
        block.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
        std::int16_t expandedResult = kqExpandFile(&block);
        kqCloseFile(block.outputHandle);
        EXPECT_EQ(tested, expandedResult) << "cut " << cut;
        if (expandedResult == KQ_ERR_CRC) ++failed;
    }
    EXPECT_GT(failed, 800);  // nearly every cut is found
}

}  // namespace
}  // namespace kq::test
