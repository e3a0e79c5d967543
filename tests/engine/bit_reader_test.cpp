// bit_reader_test.cpp -- bit order, the read budget, the CRC of stored bytes and deciphering
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/library_state.h"
#include "engine/bit_reader.h"
#include "engine/byte_io.h"
#include "engine/crc.h"
#include "engine/engine_state.h"
#include "engine/stream_cipher.h"
#include "kq.h"

namespace kq {
namespace {

// Feeds the bit reader from a byte vector in memory and checks the values it returns, the bytes it
// takes and the CRC register it leaves. The source, budget, register and cipher switch are global
// state, so Start sets up the first three before StartBitReader, and TearDown switches memory mode
// and the cipher off for the next test. StartBitReader already consumes input, so the cipher has
// to be keyed and switched on before Start.
class BitReaderTest : public ::testing::Test {
  protected:
    void Start(const std::vector<std::uint8_t> &bytes, std::uint32_t budget) {
        BuildCrcTable();
        // The reader gets a raw pointer into this copy, so the bytes must live in the fixture, not
        // in the caller's temporary.
        data_ = bytes;
        libraryState.bufferMode = 1;
        engineState.memoryInput = data_.data();
        engineState.memoryInputLeft = static_cast<std::uint32_t>(data_.size());
        engineState.packedCount = budget;
        engineState.crc = 0xFFFFFFFF;
        StartBitReader();
    }
    std::size_t BytesTaken() const {
        return static_cast<std::size_t>(engineState.memoryInput - data_.data());
    }
    void TearDown() override {
        libraryState.bufferMode = 0;
        libraryState.cipherOn = 0;
    }
    std::vector<std::uint8_t> data_;
};

TEST_F(BitReaderTest, ReadsMostSignificantBitFirstAcrossBytes) {
    Start({0xA5, 0x3C, 0xFF, 0x01, 0x80, 0x7E}, 6);
    EXPECT_EQ(BytesTaken(), 4u);  // the look-ahead is full at once
    EXPECT_EQ(PeekBits32(), 0xA53CFF01u);
    EXPECT_EQ(ReadBits(0), 0u);
    EXPECT_EQ(ReadBits(1), 1u);
    // After the leading 1 of 0xA5 (1010 0101) come 010, which is 2, then 0101 0011 1100 1111,
    // which is 0x53CF.
    EXPECT_EQ(ReadBits(3), 0x2u);
    EXPECT_EQ(ReadBits(16), 0x53CFu);
    EXPECT_EQ(ReadBits(12), 0xF01u);
    EXPECT_EQ(ReadBits(9), 0x100u);
    EXPECT_EQ(ReadBits(7), 0x7Eu);
}

TEST_F(BitReaderTest, PastTheBudgetComeZeroBitsAndNoReads) {
    // The 0xEE bytes lie beyond the budget of 2; any of them showing up in a result would reveal
    // an overrun.
    Start({0xFF, 0xFF, 0xEE, 0xEE, 0xEE}, 2);
    EXPECT_EQ(PeekBits32(), 0xFFFF0000u);
    EXPECT_EQ(ReadBits(16), 0xFFFFu);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ReadBits(16), 0u);
    EXPECT_EQ(BytesTaken(), 2u);
    EXPECT_EQ(engineState.packedCount, 0u);
    EXPECT_EQ(~engineState.crc, kqBufCRC32(data_.data(), 2));

    Start({0x12}, 0);
    EXPECT_EQ(PeekBits32(), 0u);
    EXPECT_EQ(BytesTaken(), 0u);
}

TEST_F(BitReaderTest, ChecksumsEveryStoredByteOnce) {
    std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    Start(bytes, 11);
    for (int i = 0; i < 11; ++i)
        ReadBits(8);
    EXPECT_EQ(engineState.packedCount, 0u);
    EXPECT_EQ(~engineState.crc, kqBufCRC32(bytes.data(), 11));
}

TEST_F(BitReaderTest, CiphertextIsChecksummedThenDeciphered) {
    std::vector<std::uint8_t> plain = {'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
    std::vector<std::uint8_t> stored = plain;
    StartCipher("pw");
    for (auto &b : stored)
        b = static_cast<std::uint8_t>(EncipherByte(b));
    // Deciphering has to begin from the same key state as the enciphering above.
    StartCipher("pw");
    libraryState.cipherOn = 1;
    Start(stored, 8);
    for (std::uint8_t expected : plain)
        EXPECT_EQ(ReadBits(8), expected);
    EXPECT_EQ(~engineState.crc, kqBufCRC32(stored.data(), 8));
}

TEST_F(BitReaderTest, StreamSourceReadsThroughTheHandle) {
    // An invalid handle reads -1, which is the byte 0xFF.
    libraryState.bufferMode = 0;
    libraryState.engineInput = 19;
    EXPECT_EQ(SourceByte(), 0xFFu);
}

}  // namespace
}  // namespace kq
