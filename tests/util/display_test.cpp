// display_test.cpp -- kqFormatLong, kqRatio and kqTwirl
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "kq.h"

namespace {

TEST(FormatLong, GroupsOfThreeWithCommas) {
    struct Case {
        std::int32_t value;
        const char *text;
    };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {999, "999"},
        {1000, "1,000"},
        {1000005, "1,000,005"},
        {-1234, "-1,234"},
        {12345678, "12,345,678"},
        {1000000000, "1,000,000,000"},
        {std::numeric_limits<std::int32_t>::max(), "2,147,483,647"},
        {std::numeric_limits<std::int32_t>::min(), "-2,147,483,648"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(kqFormatLong(c.value), c.text) << c.value;
}

TEST(FormatLong, OneBufferOverwrittenByEachCall) {
    const char *first = kqFormatLong(1);
    const char *second = kqFormatLong(-2147483647 - 1);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "-2,147,483,648");
}

TEST(Ratio, WholePercentRoundedDown) {
    struct Case {
        std::uint32_t compressed;
        std::uint32_t uncompressed;
        std::int32_t ratio;
    };
    const Case cases[] = {
        {0, 0, 100},
        {12345, 0, 100},
        {25, 100, 25},
        {1, 3, 33},
        {2, 3, 66},
        {150, 100, 150},
        // Beyond the reach of a 32-bit product: still exact.
        {100000000u, 200000000u, 50},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 100},
        {0xFFFFFFFEu, 0xFFFFFFFFu, 99},
        {0xFFFFFFFFu, 1, std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case &c : cases) {
        MemberBlock block = {};
        block.compressedSize = c.compressed;
        block.uncompressedSize = c.uncompressed;
        EXPECT_EQ(kqRatio(&block), c.ratio) << c.compressed << " of " << c.uncompressed;
    }
    EXPECT_EQ(kqRatio(nullptr), KQ_ERR_INVALID_ARG);
}

TEST(Twirl, StartsWithBackslashAndCycles) {
    std::string seen;
    for (int i = 0; i < 9; ++i)
        seen += static_cast<char>(kqTwirl());
    EXPECT_EQ(seen, "\\|/-\\|/-\\");
}

}  // namespace
