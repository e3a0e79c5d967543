// golden_output_test.cpp -- the compressed form of the benchmark corpus is pinned bit for bit
//
// The files committed under tests/fixtures are checked in every clone; the
// rest of the corpus when it is present.
//
// The encoder's choices are part of the archive format: any change to the
// match finder, the lazy rule or the Huffman codes that alters a single bit
// of these streams breaks archives written before it.  The lengths and
// CRC-32s below were taken from an encoder checked against an independent
// model of the format; a failure here means the output changed.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kq.h"
#include "tests/support/test_support.h"

namespace kq::test {
namespace {

constexpr std::size_t kPrefix = 1u << 20;  // the larger files are pinned by their first MiB

struct Golden {
    const char *file;
    std::size_t prefix;  // 0: the whole file
    std::int32_t packedLength;
    std::uint32_t packedCrc;
    bool inRepository = false;  // under tests/fixtures, so pinned in every clone
};

constexpr bool kInRepository = true;

// Names the case in test listings by its file.
void PrintTo(const Golden &g, std::ostream *out) {
    *out << g.file;
}

constexpr Golden kGolden[] = {
    {"canterbury/alice29.txt", 0, 61910, 0x19B42741, kInRepository},
    {"canterbury/asyoulik.txt", 0, 54502, 0x1DE4AB1A},
    {"canterbury/cp.html", 0, 8787, 0x785EE94B, kInRepository},
    {"canterbury/fields.c", 0, 3185, 0x1B29E4BD, kInRepository},
    {"canterbury/grammar.lsp", 0, 1222, 0x972BDD3A, kInRepository},
    {"canterbury/kennedy.xls", 0, 193056, 0x545E06C7},
    {"canterbury/lcet10.txt", 0, 169231, 0x1D0649BA},
    {"canterbury/plrabn12.txt", 0, 218083, 0xBC1D631B},
    {"canterbury/ptt5", 0, 51930, 0xB492F2FE, kInRepository},
    {"canterbury/sum", 0, 14456, 0xFF877C2E, kInRepository},
    {"canterbury/xargs.1", 0, 1736, 0xF6D4D41F, kInRepository},
    {"large/bible.txt", 0, 1384787, 0xF299EB35},
    {"large/world192.txt", 0, 1091374, 0xE7C7776F},
    {"silesia/dickens", kPrefix, 449182, 0x7FEAA71B},
    {"silesia/nci.head4m", kPrefix, 126692, 0x12759A84},
    {"silesia/ooffice", kPrefix, 610097, 0xF84C63E5},
    {"silesia/osdb", kPrefix, 641640, 0xA10648E0},
    {"silesia/reymont", kPrefix, 340594, 0xC476B929},
    {"silesia/x-ray", kPrefix, 722619, 0x67329E1E},
    {"silesia/xml", kPrefix, 177239, 0x25D4E113},
};

class GoldenOutput : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenOutput, CompressesToThePinnedBitsAndBack) {
    const Golden &g = GetParam();
    std::vector<std::uint8_t> plain;
    if (g.inRepository) {
        plain = FixtureFile(g.file);
    } else {
        KQ_SKIP_WITHOUT_CORPUS();
        plain = CorpusFile(g.file);
    }
    ASSERT_FALSE(plain.empty()) << g.file;
    if (g.prefix != 0 && plain.size() > g.prefix) plain.resize(g.prefix);

    kqInit();
    ASSERT_EQ(kqBuf2BufInit(), KQ_OK);
    std::vector<std::uint8_t> packed(plain.size());
    std::int32_t n =
        kqBuf2BufCompress(plain.data(), packed.data(), static_cast<std::int32_t>(plain.size()));
    EXPECT_EQ(n, g.packedLength);
    ASSERT_GT(n, 0);
    EXPECT_EQ(kqBufCRC32(packed.data(), n), g.packedCrc);

    std::vector<std::uint8_t> back(plain.size());
    ASSERT_EQ(
        kqBuf2BufExpand(packed.data(), back.data(), static_cast<std::int32_t>(plain.size()), n),
        KQ_OK);
    EXPECT_TRUE(back == plain);
    kqBuf2BufClose();
    kqCleanup();
}

std::string FileLabel(const ::testing::TestParamInfo<Golden> &info) {
    std::string label;
    for (const char *c = info.param.file; *c != '\0'; ++c)
        label += (std::isalnum(static_cast<unsigned char>(*c)) != 0) ? *c : '_';
    return label;
}

INSTANTIATE_TEST_SUITE_P(Corpus, GoldenOutput, ::testing::ValuesIn(kGolden), FileLabel);

}  // namespace
}  // namespace kq::test
