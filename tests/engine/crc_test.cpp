// crc_test.cpp -- CRC-32: the check value, running blocks, zlib cross-check, table lifetime
#include "engine/crc.h"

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

// Checks the CRC-32 routines against a known check value, a table-free bitwise loop and, where it
// is built in, zlib. kqBufCRC32 returns the finished value, while kq_ComputeCRC32Block takes and
// returns the raw register, which starts as all ones and is complemented by the caller at the end.
// The lookup table is shared global state, so tests that depend on whether it exists build or
// release it explicitly.
constexpr char kDigits[] = "123456789";
constexpr std::uint32_t kCheckValue = 0xCBF43926u;

// The bitwise definition, independent of any table.
std::uint32_t SlowCrc(const std::vector<std::uint8_t> &data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        crc ^= b;
        // Bits leave at the low end, so this uses the reflected polynomial.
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
    // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an
    // int.
    EXPECT_EQ(kqBufCRC32(kDigits, -2147483647 - 1), 0u);
    EXPECT_EQ(kqBufCRC32(nullptr, 5), 0u);
    for (std::uint32_t crc : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        EXPECT_EQ(kq_ComputeCRC32Block(crc, kDigits, 0), crc);
        EXPECT_EQ(kq_ComputeCRC32Block(crc, nullptr, 10), crc);
    }
}

TEST(Crc, TableEntriesAreTheSingleByteCrcs) {
    BuildCrcTable();
    EXPECT_EQ(crcTable.entries[0], 0u);
    EXPECT_EQ(crcTable.entries[1], 0x77073096u);
    // Index 128 has only bit 7 set: seven shifts bring it to the bottom and the eighth leaves just
    // the polynomial.
    EXPECT_EQ(crcTable.entries[128], 0xEDB88320u);
    EXPECT_EQ(crcTable.entries[255], 0x2D02EF8Du);
    EXPECT_EQ(CrcStep(0, 0x101), crcTable.entries[1]);  // only the low 8 bits count
    FreeCrcTable();
}

TEST(Crc, PiecesEqualOneCall) {
    std::vector<std::uint8_t> data = test::RandomBytes(10000, 1);
    std::uint32_t whole = kq_ComputeCRC32Block(0xFFFFFFFFu, data.data(), 10000);
    // Splits at 0 and 10000 make one piece empty, which must leave the register unchanged.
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

TEST(Crc, RightBeforeInitAndAfterCleanup) {
    EXPECT_EQ(kqBufCRC32(kDigits, 9), kCheckValue);
    EXPECT_EQ(kqInit(), KQ_OK);
    EXPECT_EQ(kqBufCRC32(kDigits, 9), kCheckValue);
    EXPECT_EQ(kqCleanup(), KQ_OK);
    EXPECT_EQ(kqBufCRC32(kDigits, 9), kCheckValue);
    EXPECT_EQ(~kq_ComputeCRC32Block(0xFFFFFFFFu, kDigits, 9), kCheckValue);
    // The calls since the last cleanup may have built the table again, and the next test expects
    // it unbuilt.
    kqCleanup();
}

TEST(Crc, RightWhenTheHeapRefusesTheTable) {
    test::HeapFaultGuard guard;
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseAll();
    // A refused table does not fail kqInit; built stays 0 and checksums still come out right.
    EXPECT_EQ(kqInit(), KQ_OK);
    EXPECT_EQ(crcTable.built, 0);
    EXPECT_EQ(kqBufCRC32(kDigits, 9), kCheckValue);
    // This build is refused too, so CrcStep must give the entry for 1 without a table, and the
    // live block count must not move.
    BuildCrcTable();
    EXPECT_EQ(CrcStep(0, 1), 0x77073096u);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    heap_testing::Reset();
    EXPECT_EQ(kqBufCRC32(kDigits, 9), kCheckValue);  // builds it now
    EXPECT_EQ(crcTable.built, 1);
    kqCleanup();
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
}

}  // namespace
}  // namespace kq
