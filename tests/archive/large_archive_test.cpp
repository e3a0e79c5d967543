// large_archive_test.cpp -- an archive past 4 GiB through every archive operation, on every host
//
// The archive really is that large on disk: its two big members are data
// that does not compress, so they are stored as they are.  It needs about
// 10 GB of free space in the temporary directory and skips, saying why,
// where it is not there.  The label "large" lets ctest leave it out (-LE).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/archive/archive_fixture.h"
#include "tests/support/noise_file.h"

namespace kq::test {
namespace {

using kq_noise::HoldsNoise;
using kq_noise::WriteNoise;

namespace fs = std::filesystem;

// The first big member crosses 2 GiB, the second 4 GiB, and the small
// compressed member behind them starts past 4 GiB.
constexpr std::uint32_t kBigSize = 2200000003u;
constexpr std::uint64_t kFourGiB = 4ull << 30;
// Two big files and the archive they make, or the archive and its work file
// while a run rebuilds it, and a margin.
constexpr std::uint64_t kSpaceNeeded = 10ull << 30;

struct Listed {
    std::string name;
    std::uint32_t size;
    std::int32_t method;
    std::int16_t tested;  // kqTestFile's result
};

// Every member in stored order, each tested; "!<code>" when the walk ends
// other than at the end header.
std::vector<Listed> ListAndTest(const std::string &archive) {
    std::vector<Listed> members;
    std::int32_t handle = kqOpenFile(archive.c_str(), KQ_OPEN_READ);
    if (handle < 0) return {{"!open", 0, 0, 0}};
    MemberBlock block{};
    block.inputHandle = handle;
    std::int16_t r = kqFirst(&block);
    for (; r == KQ_OK; r = kqNext(&block))
        members.push_back({block.name, block.uncompressedSize, block.method, kqTestFile(&block)});
    if (r != KQ_ERR_END_OF_ARCHIVE) members.push_back({Failure(r), 0, 0, 0});
    kqCloseFile(handle);
    return members;
}

std::int16_t RunArchive(const char *archive, std::int32_t flags, char verb, const char *pattern) {
    std::int16_t opened = kqOpenArchive(archive, flags);
    if (opened != KQ_OK) return opened;
    std::int16_t queued = verb == 'a'   ? kqAdd(pattern)
                          : verb == 'd' ? kqDelete(pattern)
                                        : kqExtract(pattern, "out");
    std::int16_t processed = queued == KQ_OK ? kqProcessArchive() : queued;
    std::int16_t closed = kqCloseArchive();
    return processed != KQ_OK ? processed : closed;
}

std::string Text(std::size_t lines, const std::string &word) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += word + " line " + std::to_string(i * 7919 % 100003) + "\n";
    return text;
}

using LargeArchive = ArchiveTest;

TEST_F(LargeArchive, EveryOperationWorksPastFourGigabytes) {
    std::error_code error;
    std::uint64_t free = fs::space(dir.path(), error).available;
    if (error || free < kSpaceNeeded)
        GTEST_SKIP() << "an archive past 4 GiB needs 10 GB free in " << dir.path() << ", "
                     << (error ? std::string("unknown") : std::to_string(free >> 20) + " MiB")
                     << " there";
    const std::string early = Text(40000, "early");
    const std::string late = Text(40000, "late");
    WriteNoise(Path("a.bin"), kBigSize, 1);
    WriteNoise(Path("b.bin"), kBigSize, 2);
    WriteFileText(Path("d.txt"), late);

    // A new archive past 4 GiB in one run: a.bin crosses 2 GiB, b.bin 4 GiB
    // and d.txt's header lies beyond (the finder's order is by name).
    ASSERT_EQ(RunArchive("big", 0, 'a', "?.*"), KQ_OK);
    const std::uint64_t firstSize = fs::file_size(Path("big.arq"));
    ASSERT_GT(firstSize, kFourGiB);
    fs::remove(Path("a.bin"));
    fs::remove(Path("b.bin"));

    // Added to the existing archive: every old member is copied past 4 GiB.
    WriteFileText(Path("c.txt"), early);
    ASSERT_EQ(RunArchive("big", 0, 'a', "c.txt"), KQ_OK);
    EXPECT_GT(fs::file_size(Path("big.arq")), firstSize);

    const std::vector<Listed> listed = ListAndTest(Path("big.arq"));
    ASSERT_EQ(listed.size(), 4u);
    const char *names[] = {"c.txt", "a.bin", "b.bin", "d.txt"};
    const std::uint32_t sizes[] = {static_cast<std::uint32_t>(early.size()), kBigSize, kBigSize,
                                   static_cast<std::uint32_t>(late.size())};
    const std::int32_t methods[] = {KQ_METHOD_COMPRESSED, KQ_METHOD_STORED, KQ_METHOD_STORED,
                                    KQ_METHOD_COMPRESSED};
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].name, names[i]);
        EXPECT_EQ(listed[i].size, sizes[i]) << names[i];
        EXPECT_EQ(listed[i].method, methods[i]) << names[i];
        EXPECT_EQ(listed[i].tested, KQ_OK) << names[i];
    }

    // The member that crosses 4 GiB and the compressed ones around it.
    for (const char *name : {"b.bin", "d.txt", "c.txt"})
        ASSERT_EQ(RunArchive("big", KQ_ARCHIVE_EXTRACT_ONLY, 'x', name), KQ_OK) << name;
    EXPECT_TRUE(HoldsNoise(Path("out/b.bin"), kBigSize, 2));
    EXPECT_EQ(ReadFileText(Path("out/d.txt")), late);
    EXPECT_EQ(ReadFileText(Path("out/c.txt")), early);
    fs::remove_all(Path("out"));

    // Deleting the first big member moves the rest back below 4 GiB.
    ASSERT_EQ(RunArchive("big", 0, 'd', "a.bin"), KQ_OK);
    const std::vector<Listed> after = ListAndTest(Path("big.arq"));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].name, "c.txt");
    EXPECT_EQ(after[1].name, "b.bin");
    EXPECT_EQ(after[2].name, "d.txt");
    for (const Listed &member : after)
        EXPECT_EQ(member.tested, KQ_OK) << member.name;
}

}  // namespace
}  // namespace kq::test
