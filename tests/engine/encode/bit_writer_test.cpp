// bit_writer_test.cpp -- bit packing, the output limit, CRC and cipher of the BitWriter
#include <gtest/gtest.h>

#include <vector>

#include "core/library_state.h"
#include "engine/common/engine_context.h"
#include "engine/common/stream_cipher.h"
#include "engine/encode/bit_writer.h"
#include "kq.h"

namespace kq {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes into a memory sink with room to spare; limit is the output limit.
class BitWriterTest : public ::testing::Test {
  protected:
    Bytes sink = Bytes(64, 0xEE);
    void Start(std::uint32_t limit) {
        kqInit();
        Engine().memoryMode = 1;
        Engine().engineState.memoryOutput = sink.data();
        Engine().engineState.storedCount = 0;
        Engine().engineState.plainCount = limit;
        Engine().engineState.unpackable = 0;
        Engine().engineState.crc = 0xFFFFFFFFu;
        StartBitWriter();
    }
    void TearDown() override {
        Engine().memoryMode = 0;
        Engine().cipherOn = 0;
        kqCleanup();
    }
    Bytes Written() const {
        return Bytes(sink.begin(), sink.begin() + Engine().engineState.storedCount);
    }
};

TEST_F(BitWriterTest, PacksMostSignificantFirst) {
    Start(100);
    WriteBits(0, 0);  // nothing at all
    EXPECT_EQ(Engine().engineState.storedCount, 0u);
    WriteBits(3, 0b101);
    WriteBits(16, 0xABCD);  // completes one byte and a second whole one
    EXPECT_EQ(Written(), (Bytes{0xB5, 0x79}));
    WriteBits(2, 0b11);
    WriteBits(7, 0);  // the closing fill completes the last byte with zeros
    EXPECT_EQ(Written(), (Bytes{0xB5, 0x79, 0xB8}));
    // A stream ending on a byte boundary gains nothing from the fill.
    Start(100);
    WriteBits(8, 0x5A);
    WriteBits(16, 0x1234);
    WriteBits(7, 0);
    EXPECT_EQ(Written(), (Bytes{0x5A, 0x12, 0x34}));
    EXPECT_EQ(Engine().engineState.unpackable, 0);
}

TEST_F(BitWriterTest, IgnoresBitsAboveTheCount) {
    Start(100);
    WriteBits(4, 0xFFF5);
    WriteBits(4, 0x3);
    EXPECT_EQ(Written(), (Bytes{0x53}));
}

TEST_F(BitWriterTest, OutputLimitRefusesTheByteAfterTheLast) {
    Start(2);
    WriteBits(16, 0xA55A);  // two bytes reach the limit exactly
    EXPECT_EQ(Engine().engineState.unpackable, 0);
    EXPECT_EQ(Written(), (Bytes{0xA5, 0x5A}));
    WriteBits(1, 1);
    WriteBits(7, 0);
    EXPECT_EQ(Engine().engineState.unpackable, 1);
    EXPECT_EQ(Engine().engineState.storedCount, 2u);
    EXPECT_EQ(sink[2], 0xEE);
}

TEST_F(BitWriterTest, CrcCoversTheStoredBytes) {
    Start(100);
    for (char c : std::string("123456789"))
        WriteBits(8, static_cast<std::uint8_t>(c));
    EXPECT_EQ(~Engine().engineState.crc, 0xCBF43926u);
}

TEST_F(BitWriterTest, EnciphersBeforeTheCrc) {
    Start(100);
    StartCipher("secret");
    Engine().cipherOn = 1;
    for (char c : std::string("123456789"))
        WriteBits(8, static_cast<std::uint8_t>(c));
    Bytes stored = Written();
    StartCipher("secret");
    Bytes expected;
    for (char c : std::string("123456789")) {
        expected.push_back(static_cast<std::uint8_t>(EncipherByte(static_cast<std::uint8_t>(c))));
    }
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(~Engine().engineState.crc,
              kqBufCRC32(stored.data(), static_cast<std::int32_t>(stored.size())));
}

}  // namespace
}  // namespace kq
