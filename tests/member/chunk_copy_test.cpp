// chunk_copy_test.cpp -- the rules of the shared block copy that the member files cannot show
#include "member/chunk_copy.h"

#include <gtest/gtest.h>

#include "core/library_state.h"
#include "engine/common/crc.h"
#include "engine/common/stream_cipher.h"
#include "tests/member/member_fixture.h"

namespace kq::test {
namespace {

// A stream that hands out at most three bytes a call, as a file never does.
std::uint32_t TrickleRead(std::int32_t handle, std::uint8_t *destination, std::uint32_t count) {
    // A chunk of four comes back as three bytes, while a request for one or two passes unchanged,
    // so the last byte of a ten-byte copy is not a short read.
    return ReadFromStream(handle, destination, count < 3 ? count : 3);
}

// Starts from all ones and applies no final complement, the same form as the running CRC that
// CopyChunks returns.
std::uint32_t Crc(const std::vector<std::uint8_t> &bytes) {
    return CrcBlock(0xFFFFFFFFu, bytes.data(), bytes.size());
}

// Ten source bytes go through a four-byte buffer, so a copy with full reads takes chunks of 4, 4
// and 2. That gives a first, a middle and a shorter last chunk with very little data.
class ChunkCopyTest : public MemberTest {
  protected:
    void SetUp() override {
        MemberTest::SetUp();
        WriteFileBytes(source, data);
        block = Block(Open(source, KQ_OPEN_READ), Open(target, KQ_OPEN_CREATE | KQ_OPEN_READ), "");
        buffer = TakeChunkBuffer(4);
        ASSERT_NE(buffer.bytes, nullptr);
    }
    void TearDown() override {
        ReleaseChunkBuffer(buffer);
        // The cipher flag belongs to the process-wide engine and would otherwise stay on for the
        // next test.
        Engine().cipherOn = 0;
        MemberTest::TearDown();
    }

    // Describes a copy from the open source to the open target. Each test then sets the one or two
    // rules it is about. The buffer stays the fixture's to release, so one buffer serves several
    // copies.
    ChunkCopy Copy(std::uint32_t count) {
        return {.member = &block,
                .source = block.inputHandle,
                .target = block.outputHandle,
                .count = count,
                .buffer = buffer,
                .note = KQ_NOTE_COPYING};
    }

    // What the target holds once its stream is closed.
    std::vector<std::uint8_t> Written() {
        // Leaves a closed handle in block, so a test that copies again must open the target anew.
        kqCloseFile(block.outputHandle);
        return ReadFileBytes(target);
    }

    std::vector<std::uint8_t> data = RandomBytes(10, 7);
    std::string source = dir.File("source");
    std::string target = dir.File("target");
    MemberBlock block{};
    ChunkBuffer buffer;
};

TEST_F(ChunkCopyTest, ShortReadsEndTheCopyOrAskForTheRest) {
    struct Case {
        ShortRead rule;
        std::uint32_t count;
        std::int16_t result;
        std::uint32_t done;
        std::vector<std::uint32_t> notes;
    };
    // With reads of three bytes the notes carry running totals: 3, 6, 9, then 10 after a read of
    // the one byte left. A count of 20 asks on past that, gets nothing and ends short with ten
    // bytes done.
    const Case cases[] = {
        // The first short read drops its three bytes.
        {ShortRead::kEndsCopy, 10, KQ_ERR_SHORT_READ, 0, {}},
        {ShortRead::kAsksForRest, 10, KQ_OK, 10, {3, 6, 9, 10}},
        // Only the end of the source stops the other rule.
        {ShortRead::kAsksForRest, 20, KQ_ERR_SHORT_READ, 10, {3, 6, 9, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        kqLseek(block.inputHandle, 0, 0);
        kqCloseFile(block.outputHandle);
        block.outputHandle = Open(target, KQ_OPEN_CREATE | KQ_OPEN_READ);
        CallbackRecorder recorder;
        ChunkCopy copy = Copy(c.count);
        copy.read = TrickleRead;
        copy.shortRead = c.rule;
        ChunkCopied copied = CopyChunks(copy);
        EXPECT_EQ(copied.result, c.result);
        EXPECT_EQ(copied.done, c.done);
        std::vector<std::uint32_t> values;
        for (const Notification &n : recorder.notes)
            values.push_back(n.value);
        EXPECT_EQ(values, c.notes);
        std::vector<std::uint8_t> written = Written();
        // What reached the file must agree with done, so in the first case the three bytes read
        // must not have been written.
        EXPECT_EQ(written, std::vector<std::uint8_t>(data.begin(), data.begin() + c.done));
    }
}

TEST_F(ChunkCopyTest, CrcIsTakenOnTheSideOfTheCipherAsked) {
    for (ChunkCrc side : {ChunkCrc::kAsRead, ChunkCrc::kAsWritten}) {
        kqLseek(block.inputHandle, 0, 0);
        kqCloseFile(block.outputHandle);
        block.outputHandle = Open(target, KQ_OPEN_CREATE | KQ_OPEN_READ);
        Engine().cipherOn = 1;
        // Restarts the keys for each pass, as enciphering the previous ten bytes has moved them
        // on.
        StartCipher("secret");
        ChunkCopy copy = Copy(10);
        copy.crc = side;
        copy.cipher = ChunkCipher::kEncipher;
        ChunkCopied copied = CopyChunks(copy);
        ASSERT_EQ(copied.result, KQ_OK);
        std::vector<std::uint8_t> written = Written();
        // Proves that the cipher ran; if it had not, both sides would give the same CRC and the
        // check below could not tell them apart.
        EXPECT_NE(written, data);
        EXPECT_EQ(copied.crc, Crc(side == ChunkCrc::kAsRead ? data : written));
    }
}

TEST_F(ChunkCopyTest, CancelCountsOnlyWhereTheCopyHonoursIt) {
    for (bool honoured : {true, false}) {
        SCOPED_TRACE(honoured);
        kqLseek(block.inputHandle, 0, 0);
        // The hook of the previous pass left the cancel set in the shared block.
        block.cancel = 0;
        CallbackRecorder recorder;
        recorder.hook = [](MemberBlock *b, std::int32_t, std::uint32_t) -> std::int16_t {
            // Set at every notification, first after the opening chunk. A copy that honours it
            // therefore stops with 4 bytes done, and one that does not goes on to 10. The target
            // is not reopened between passes, as only the counts are checked.
            b->cancel = KQ_CANCEL;
            return 0;
        };
        ChunkCopy copy = Copy(10);
        copy.stopsOnCancel = honoured;
        ChunkCopied copied = CopyChunks(copy);
        EXPECT_EQ(copied.result, honoured ? KQ_ERR_CANCELLED : KQ_OK);
        EXPECT_EQ(copied.done, honoured ? 4u : 10u);
    }
    // A cancel during the last chunk's notification still marks the copy.
    kqLseek(block.inputHandle, 0, 0);
    block.cancel = 0;
    CallbackRecorder recorder;
    recorder.hook = [](MemberBlock *b, std::int32_t, std::uint32_t value) -> std::int16_t {
        // The value is the running total, so 10 is the note of the final chunk, when no bytes are
        // left to hold back. The result must still be KQ_ERR_CANCELLED.
        if (value == 10) b->cancel = KQ_CANCEL;
        return 0;
    };
    ChunkCopy copy = Copy(10);
    copy.stopsOnCancel = true;
    EXPECT_EQ(CopyChunks(copy).result, KQ_ERR_CANCELLED);
}

TEST_F(ChunkCopyTest, UncheckedWritesGoOnPastARefusal) {
    kqCloseFile(block.outputHandle);
    WriteFileBytes(target, {});
    // The file has to exist before it can be opened for reading alone, hence the empty one written
    // just before.
    block.outputHandle = Open(target, KQ_OPEN_READ);  // refuses every write
    for (bool checked : {true, false}) {
        SCOPED_TRACE(checked);
        kqLseek(block.inputHandle, 0, 0);
        ChunkCopy copy = Copy(10);
        copy.crc = ChunkCrc::kAsRead;
        copy.writesChecked = checked;
        ChunkCopied copied = CopyChunks(copy);
        EXPECT_EQ(copied.result, checked ? KQ_ERR_SHORT_WRITE : KQ_OK);
        // Unchecked, done counts the bytes taken through the copy, not those that reached the
        // target: all 10, though every write was refused. Checked, the first chunk fails before it
        // is counted.
        EXPECT_EQ(copied.done, checked ? 0u : 10u);
        // The chunk whose write failed is in the CRC all the same.
        std::vector<std::uint8_t> taken(data.begin(), data.begin() + (checked ? 4 : 10));
        EXPECT_EQ(copied.crc, Crc(taken));
    }
}

}  // namespace
}  // namespace kq::test
