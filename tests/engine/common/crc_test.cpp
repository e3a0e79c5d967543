// crc_test.cpp -- CRC-32: the check value, running blocks, zlib cross-check, table lifetime
#include "engine/common/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/heap.h"
#include "kq.h"
#include "tests/support/test_support.h"

#if defined(KQ_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace kq {
namespace {

constexpr char kDigits[] = "123456789";
constexpr std::uint32_t kCheckValue = 0xCBF43926u;

// The bitwise definition, independent of any table.
std::uint32_t SlowCrc(const std::vector<std::uint8_t> &data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST(Crc, CheckValueAndEmptyOrNegativeLengths) {
    EXPECT_EQ(kqBufCRC32(kDigits, 9), kCheckValue);
    EXPECT_EQ(~kq_ComputeCRC32Block(0xFFFFFFFFu, kDigits, 9), kCheckValue);
    EXPECT_EQ(kqBufCRC32(kDigits, 0), 0u);
    EXPECT_EQ(kqBufCRC32(kDigits, -1), 0u);
    EXPECT_EQ(kqBufCRC32(kDigits, -2147483647 - 1), 0u);
    EXPECT_EQ(kqBufCRC32(nullptr, 5), 0u);
    for (std::uint32_t crc : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        EXPECT_EQ(kq_ComputeCRC32Block(crc, kDigits, 0), crc);
        EXPECT_EQ(kq_ComputeCRC32Block(crc, nullptr, 10), crc);
    }
}

TEST(Crc, TableEntriesAreTheSingleByteCrcs) {
    const auto &entries = kCrcTables[0];
    EXPECT_EQ(entries[0], 0u);
    EXPECT_EQ(entries[1], 0x77073096u);
    EXPECT_EQ(entries[128], 0xEDB88320u);
    EXPECT_EQ(entries[255], 0x2D02EF8Du);
    EXPECT_EQ(CrcStep(0, 0x101), entries[1]);  // only the low 8 bits count
}

TEST(Crc, PiecesEqualOneCall) {
    std::vector<std::uint8_t> data = test::RandomBytes(10000, 1);
    std::uint32_t whole = kq_ComputeCRC32Block(0xFFFFFFFFu, data.data(), 10000);
    for (std::uint32_t split : {0u, 1u, 4095u, 4096u, 9999u, 10000u}) {
        std::uint32_t crc = kq_ComputeCRC32Block(0xFFFFFFFFu, data.data(), split);
        crc = kq_ComputeCRC32Block(crc, data.data() + split, 10000 - split);
        EXPECT_EQ(crc, whole) << split;
    }
    std::uint32_t stepped = 0xFFFFFFFFu;
    for (std::uint8_t b : data)
        stepped = CrcStep(stepped, b);
    EXPECT_EQ(stepped, whole);
}

TEST(Crc, RandomBuffersMatchTheReference) {
    for (std::size_t size :
         {1u, 2u, 3u, 7u, 8u, 15u, 16u, 63u, 255u, 256u, 1000u, 4096u, 65537u, 1000003u}) {
        std::vector<std::uint8_t> data = test::RandomBytes(size, static_cast<std::uint32_t>(size));
        std::uint32_t ours = kqBufCRC32(data.data(), static_cast<std::int32_t>(size));
        EXPECT_EQ(ours, SlowCrc(data)) << size;
#if defined(KQ_HAVE_ZLIB)
        EXPECT_EQ(ours, static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(size))))
            << size;
#endif
    }
}

// Raw register continued over data, bit by bit.
std::uint32_t SlowRegister(std::uint32_t crc, const std::uint8_t *data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// The block loops take 16 bytes a step, the carry-less one four 16-byte lanes
// from 64 bytes on, each with a byte tail: every length up to a few lane
// groups, at every alignment within 16 bytes, from a running register, must
// agree with the bitwise definition, and both loops with each other.
TEST(Crc, EveryLengthAndAlignmentOfTheBlockLoops) {
    const std::vector<std::uint8_t> data = test::RandomBytes(300 + 16, 7);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length = 0; length <= 300; ++length) {
            const std::uint8_t *p = data.data() + offset;
            for (std::uint32_t start : {0xFFFFFFFFu, 0x9E3779B9u}) {
                std::uint32_t want = SlowRegister(start, p, length);
                ASSERT_EQ(CrcBlock(start, p, length), want) << offset << " " << length;
                ASSERT_EQ(CrcBlockSliced(start, p, length), want) << offset << " " << length;
            }
        }
    }
}

// Long blocks run many rounds of the four-lane loop before the lanes are
// folded together; around each multiple of 64 and 16 the tail changes.
TEST(Crc, LongBlocksAtOddLengthsMatchZlib) {
    const std::vector<std::uint8_t> data = test::RandomBytes(70000, 11);
    for (std::size_t length : {1023u, 1024u, 1025u, 4096u + 15u, 4096u + 16u, 4096u + 63u,
                               65536u - 1u, 65536u, 65536u + 17u, 69999u}) {
        for (std::size_t offset : {0u, 1u, 3u, 8u}) {
            if (offset + length > data.size()) continue;
            const std::uint8_t *p = data.data() + offset;
            std::uint32_t want = SlowRegister(0xFFFFFFFFu, p, length);
            EXPECT_EQ(CrcBlock(0xFFFFFFFFu, p, length), want) << length << " " << offset;
            EXPECT_EQ(CrcBlockSliced(0xFFFFFFFFu, p, length), want) << length << " " << offset;
#if defined(KQ_HAVE_ZLIB)
            EXPECT_EQ(~want, static_cast<std::uint32_t>(crc32(0L, p, static_cast<uInt>(length))));
#endif
        }
    }
}

TEST(Crc, RightBeforeInitAndAfterCleanup) {
    EXPECT_EQ(kqBufCRC32(kDigits, 9), kCheckValue);
    EXPECT_EQ(kqInit(), KQ_OK);
    EXPECT_EQ(kqBufCRC32(kDigits, 9), kCheckValue);
    EXPECT_EQ(kqCleanup(), KQ_OK);
    EXPECT_EQ(kqBufCRC32(kDigits, 9), kCheckValue);
    EXPECT_EQ(~kq_ComputeCRC32Block(0xFFFFFFFFu, kDigits, 9), kCheckValue);
    kqCleanup();
}

TEST(Crc, NeedsNoHeap) {
    kqCleanup();
    test::HeapFaultGuard guard;
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseAll();
    EXPECT_EQ(kqInit(), KQ_OK);
    EXPECT_EQ(kqBufCRC32(kDigits, 9), kCheckValue);
    EXPECT_EQ(CrcStep(0, 1), 0x77073096u);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    heap_testing::Reset();
    kqCleanup();
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
}

}  // namespace
}  // namespace kq
