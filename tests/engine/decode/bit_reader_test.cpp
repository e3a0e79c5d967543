// bit_reader_test.cpp -- bit order, the read budget, the CRC of stored bytes and deciphering
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/library_state.h"
#include "engine/common/byte_io.h"
#include "engine/common/crc.h"
#include "engine/common/engine_context.h"
#include "engine/common/stream_cipher.h"
#include "engine/decode/bit_reader.h"
#include "kq.h"

namespace kq {
namespace {

// The next n (0..16) bits, through the decoder's own cursor.
std::uint32_t ReadBits(std::int32_t n) {
    if (n <= 0) return 0;
    WideCursor cursor;
    cursor.Load();
    std::uint32_t x = cursor.Read(std::min<std::int32_t>(n, 16));
    cursor.Store();
    return x;
}

// The next 32 bits of the stream, without taking them.
std::uint32_t PeekBits32() {
    return static_cast<std::uint32_t>(Engine().bitReader.bits >> 32);
}

class BitReaderTest : public ::testing::Test {
  protected:
    void Start(const std::vector<std::uint8_t> &bytes, std::uint32_t budget) {
        data_ = bytes;
        Engine().memoryMode = 1;
        Engine().engineState.memoryInput = data_.data();
        Engine().engineState.memoryInputLeft = static_cast<std::uint32_t>(data_.size());
        Engine().engineState.storedCount = budget;
        Engine().engineState.crc = 0xFFFFFFFF;
        StartBitReader();
    }
    std::size_t BytesTaken() const {
        return static_cast<std::size_t>(Engine().engineState.memoryInput - data_.data());
    }
    void TearDown() override {
        Engine().memoryMode = 0;
        Engine().cipherOn = 0;
    }
    std::vector<std::uint8_t> data_;
};

TEST_F(BitReaderTest, ReadsMostSignificantBitFirstAcrossBytes) {
    Start({0xA5, 0x3C, 0xFF, 0x01, 0x80, 0x7E}, 6);
    EXPECT_EQ(BytesTaken(), 4u);  // the look-ahead is full at once
    EXPECT_EQ(PeekBits32(), 0xA53CFF01u);
    EXPECT_EQ(ReadBits(0), 0u);
    EXPECT_EQ(ReadBits(1), 1u);
    EXPECT_EQ(ReadBits(3), 0x2u);
    EXPECT_EQ(ReadBits(16), 0x53CFu);
    EXPECT_EQ(ReadBits(12), 0xF01u);
    EXPECT_EQ(ReadBits(9), 0x100u);
    EXPECT_EQ(ReadBits(7), 0x7Eu);
}

TEST_F(BitReaderTest, PastTheBudgetComeZeroBitsAndNoReads) {
    Start({0xFF, 0xFF, 0xEE, 0xEE, 0xEE}, 2);
    EXPECT_EQ(PeekBits32(), 0xFFFF0000u);
    EXPECT_EQ(ReadBits(16), 0xFFFFu);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ReadBits(16), 0u);
    EXPECT_EQ(BytesTaken(), 2u);
    EXPECT_EQ(Engine().engineState.storedCount, 0u);
    EXPECT_EQ(~Engine().engineState.crc, kqBufCRC32(data_.data(), 2));

    Start({0x12}, 0);
    EXPECT_EQ(PeekBits32(), 0u);
    EXPECT_EQ(BytesTaken(), 0u);
}

TEST_F(BitReaderTest, ChecksumsEveryStoredByteOnce) {
    std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    Start(bytes, 11);
    for (int i = 0; i < 11; ++i)
        ReadBits(8);
    EXPECT_EQ(Engine().engineState.storedCount, 0u);
    EXPECT_EQ(~Engine().engineState.crc, kqBufCRC32(bytes.data(), 11));
}

TEST_F(BitReaderTest, CiphertextIsChecksummedThenDeciphered) {
    std::vector<std::uint8_t> plain = {'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
    std::vector<std::uint8_t> stored = plain;
    StartCipher("pw");
    for (auto &b : stored)
        b = static_cast<std::uint8_t>(EncipherByte(b));
    StartCipher("pw");
    Engine().cipherOn = 1;
    Start(stored, 8);
    for (std::uint8_t expected : plain)
        EXPECT_EQ(ReadBits(8), expected);
    EXPECT_EQ(~Engine().engineState.crc, kqBufCRC32(stored.data(), 8));
}

// A 32-bit build decodes through a cursor of one 32-bit word, which holds
// part of the stored look-ahead and drains the rest before new bytes.  Both
// builds have it, so this runs everywhere: its bits and, wherever it stores,
// the counters must be those of the 64-bit reads.
TEST_F(BitReaderTest, TheNarrowCursorReadsWhatTheWideReaderReads) {
    std::vector<std::uint8_t> bytes(45);
    std::uint32_t seed = 12345;
    for (auto &b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    const std::int32_t widths[] = {16, 1, 3, 16, 12, 0, 9, 7, 16, 16, 5, 11, 2, 16, 8, 13};
    struct Step {
        std::uint32_t value, storedCount, crc, peek;
        std::size_t taken;
        bool past;
    };
    for (bool cipher : {false, true}) {
        SCOPED_TRACE(cipher ? "cipher" : "plain");
        std::vector<Step> wide;
        if (cipher) StartCipher("pw");
        Engine().cipherOn = cipher ? 1 : 0;
        Start(bytes, 40);  // the last five bytes lie past the budget
        for (int round = 0; round < 3; ++round) {
            for (std::int32_t n : widths) {
                std::uint32_t value = ReadBits(n);
                wide.push_back({value, Engine().engineState.storedCount, Engine().engineState.crc,
                                PeekBits32(), BytesTaken(), ReadPastStoredBytes()});
            }
        }

        if (cipher) StartCipher("pw");
        Start(bytes, 40);
        BitCursorOf<std::uint32_t> narrow;
        narrow.Load();
        std::size_t i = 0;
        for (int round = 0; round < 3; ++round) {
            for (std::int32_t n : widths) {
                SCOPED_TRACE(i);
                EXPECT_EQ(narrow.Read(n), wide[i].value);
                // Stores now and then, so that a carry drains across reads too.
                if (i % 3 != 1) {
                    narrow.Store();
                    EXPECT_EQ(Engine().engineState.storedCount, wide[i].storedCount);
                    EXPECT_EQ(Engine().engineState.crc, wide[i].crc);
                    EXPECT_EQ(PeekBits32(), wide[i].peek);
                    EXPECT_EQ(BytesTaken(), wide[i].taken);
                    EXPECT_EQ(ReadPastStoredBytes(), wide[i].past);
                }
                ++i;
            }
        }
    }
}

TEST_F(BitReaderTest, StreamSourceReadsThroughTheHandle) {
    // An invalid handle reads -1, which is the byte 0xFF.
    Engine().memoryMode = 0;
    Engine().engineInput = 19;
    EXPECT_EQ(static_cast<std::uint32_t>(StreamGetByte(Engine().engineInput)) & 0xFF, 0xFFu);
}

}  // namespace
}  // namespace kq
