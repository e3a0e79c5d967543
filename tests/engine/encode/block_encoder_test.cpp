// block_encoder_test.cpp -- item buffering, block flushes, single-symbol blocks, buffer shortage
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/common/engine_context.h"
#include "engine/encode/block_encoder.h"
#include "kq.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

using Bytes = std::vector<std::uint8_t>;

class BlockEncoderTest : public ::testing::Test {
  protected:
    Bytes sink = Bytes(1 << 16, 0);
    void SetUp() override {
        kqInit();
        Engine().memoryMode = 1;
        Engine().engineState.memoryOutput = sink.data();
        Engine().engineState.storedCount = 0;
        Engine().engineState.plainCount = 1 << 16;  // no output limit to speak of
        Engine().engineState.unpackable = 0;
        Engine().engineState.crc = 0xFFFFFFFFu;
    }
    void TearDown() override {
        Engine().memoryMode = 0;
        kqCleanup();
    }
    Bytes Written() const {
        return Bytes(sink.begin(), sink.begin() + Engine().engineState.storedCount);
    }
};

TEST_F(BlockEncoderTest, GroupsAndTheFirstFlush) {
    ASSERT_EQ(StartBlockEncoder(), KQ_OK);
    EXPECT_EQ(Engine().blockEncoder.bufSize, kItemBufferSize);
    AddItem('a', 0);
    AddItem(256 + 7, 0x0ABC);  // a match of length 10
    EXPECT_EQ(Engine().blockEncoder.itemBuffer[0], 0x40);
    EXPECT_EQ(Bytes(Engine().blockEncoder.itemBuffer + 1, Engine().blockEncoder.itemBuffer + 5),
              (Bytes{'a', 7, 0x0A, 0xBC}));
    EXPECT_EQ(Engine().blockEncoder.offsetFreq[12], 1);
    for (int i = 2; i < 8; ++i)
        AddItem('b', 0);
    EXPECT_EQ(Engine().blockEncoder.itemPos, 11u);
    AddItem('c', 0);  // the ninth item opens a second group
    EXPECT_EQ(Engine().blockEncoder.flagPos, 11u);
    FinishBlockEncoder();
    EXPECT_EQ(Engine().blockEncoder.bufSize, 0u);
    EXPECT_EQ(Engine().blockEncoder.itemBuffer, nullptr);

    // 1818 groups of eight literals fill 16362 bytes: the 14545th literal
    // starts a group beyond 16360 and flushes the 14544 before it.
    Engine().engineState.storedCount = 0;
    Engine().engineState.memoryOutput = sink.data();
    ASSERT_EQ(StartBlockEncoder(), KQ_OK);
    for (int i = 0; i < 14544; ++i)
        AddItem(static_cast<std::uint32_t>(i * 7 % 256), 0);
    EXPECT_EQ(Engine().engineState.storedCount, 0u);
    AddItem('z', 0);
    EXPECT_GT(Engine().engineState.storedCount, 0u);
    EXPECT_EQ(sink[0] << 8 | sink[1], 14544);
    EXPECT_EQ(Engine().blockEncoder.itemPos, 2u);
    FinishBlockEncoder();
}

// One symbol three times: count 3, an empty length-code table with lone
// code 0, a main table holding only 'x', the lone offset class 0, and no
// bits for the symbols themselves.
TEST_F(BlockEncoderTest, SingleSymbolBlock) {
    ASSERT_EQ(StartBlockEncoder(), KQ_OK);
    for (int i = 0; i < 3; ++i)
        AddItem('x', 0);
    FinishBlockEncoder();
    // 0000000000000011 00000 00000 000000000 001111000 0000 0000 (+4 fill)
    EXPECT_EQ(Written(), (Bytes{0x00, 0x03, 0x00, 0x00, 0x07, 0x80, 0x00}));
}

// A block of literals only sends its offset-class table as count 0 and
// lone class 0: the last 8 bits of the header.  Two literals of length 1
// each leave a single length code (3, for length 1).
TEST_F(BlockEncoderTest, TwoLiteralBlock) {
    ASSERT_EQ(StartBlockEncoder(), KQ_OK);
    AddItem(0, 0);
    AddItem(1, 0);
    AddItem(1, 0);
    FinishBlockEncoder();
    // count 3 | lone length code 3: 00000 00011 | n = 2: 000000010, the
    // lengths themselves free | offsets 0000 0000 | symbols 0 1 1 (+5 fill)
    EXPECT_EQ(Written(), (Bytes{0x00, 0x03, 0x00, 0xC0, 0x40, 0x0C}));
}

// Blocks whose symbols leave zero-length runs of every kind between them
// (1, 2, 3, 18, 19, 20, 21 and longer, none before the first literal and
// none after the longest match), some symbols rare and some frequent, with
// as few items as a tiny member has and as many as a large block has: the
// bits of each, pinned by their size and CRC.
TEST_F(BlockEncoderTest, BlocksOfFewAndManySymbolsKeepTheirBits) {
    static constexpr std::uint32_t kSymbols[] = {0,   2,   5,   9,   28,  48,  69, 91,
                                                 255, 256, 258, 277, 297, 318, 509};
    struct Case {
        std::uint32_t items;
        std::uint32_t stored;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {1, 7, 0xA9CFF324u},         {2, 8, 0xA5C4AB74u},     {15, 34, 0x327CE942u},
        {56, 87, 0xC74E8814u},       {60, 91, 0x3705A552u},   {64, 95, 0x3D3F4477u},
        {72, 108, 0x17BF979Eu},      {200, 243, 0xA18066B0u}, {3000, 3274, 0xA361781Cu},
        {14600, 15838, 0xEF6246A5u},  // two blocks
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.items);
        Engine().engineState.storedCount = 0;
        Engine().engineState.memoryOutput = sink.data();
        Engine().engineState.crc = 0xFFFFFFFFu;
        ASSERT_EQ(StartBlockEncoder(), KQ_OK);
        for (std::uint32_t i = 0; i < c.items; ++i) {
            std::uint32_t symbol = kSymbols[(i * i + i / 3) % std::size(kSymbols)];
            AddItem(symbol, i * 37 % 4096);
        }
        FinishBlockEncoder();
        EXPECT_EQ(Engine().engineState.unpackable, 0);
        EXPECT_EQ(Engine().engineState.storedCount, c.stored);
        EXPECT_EQ(Engine().engineState.crc, c.crc);
    }
}

TEST_F(BlockEncoderTest, OutputLimitStopsTheRun) {
    Engine().engineState.plainCount = 4;
    ASSERT_EQ(StartBlockEncoder(), KQ_OK);
    for (int i = 0; i < 100; ++i)
        AddItem(static_cast<std::uint32_t>(i), 0);
    FinishBlockEncoder();
    EXPECT_EQ(Engine().engineState.unpackable, 1);
    EXPECT_EQ(Engine().engineState.storedCount, 4u);
}

TEST_F(BlockEncoderTest, ShrinksTheItemBufferAndGivesUpCleanly) {
    test::HeapFaultGuard guard;
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseNth(1);
    ASSERT_EQ(StartBlockEncoder(), KQ_OK);
    EXPECT_EQ(Engine().blockEncoder.bufSize, 14742u);
    FinishBlockEncoder();
    EXPECT_EQ(heap_testing::LiveBlocks(), live);

    // The smallest buffer that still holds a group works.
    heap_testing::RefuseAtOrAbove(28);
    ASSERT_EQ(StartBlockEncoder(), KQ_OK);
    EXPECT_GE(Engine().blockEncoder.bufSize, kMinItemBufferSize);
    EXPECT_LT(Engine().blockEncoder.bufSize, 28u);
    for (int i = 0; i < 50; ++i)
        AddItem(256, 0);
    FinishBlockEncoder();
    EXPECT_EQ(Engine().engineState.unpackable, 0);

    heap_testing::RefuseAll();
    EXPECT_EQ(StartBlockEncoder(), KQ_ERR_NO_MEMORY);
    EXPECT_EQ(Engine().blockEncoder.bufSize, 0u);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
}

}  // namespace
}  // namespace kq
