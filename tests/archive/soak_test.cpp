// soak_test.cpp -- ten thousand archive runs and a hundred thousand buffer calls in one process,
// with the heap, the stream table and the process's file descriptors measured flat
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/stream_table.h"
#include "tests/archive/archive_fixture.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

constexpr int kArchiveRuns = 10000;
constexpr int kBufferCalls = 100000;

// What the process holds: the library's heap blocks and their bytes, its
// open streams, and the process's file descriptors (-1 where the host has
// no /proc to count them).
struct Usage {
    std::uint64_t blocks;
    std::uint64_t bytes;
    int streams;
    long descriptors;
    bool operator==(const Usage &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Usage &u) {
    return out << u.blocks << " blocks, " << u.bytes << " bytes, " << u.streams << " streams, "
               << u.descriptors << " descriptors";
}

long OpenDescriptors() {
#if defined(__linux__)
    long count = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
#else
    return -1;
#endif
}

Usage Measure() {
    int streams = 0;
    for (const StreamEntry &entry : streamTable.entries)
        streams += entry.inUse != 0;
    return {heap_testing::LiveBlocks(), heap_testing::LiveBytes(), streams, OpenDescriptors()};
}

// The usage with the library's tables released, which kqInit and first use
// build again.
Usage MeasureCleanedUp() {
    kqCleanup();
    Usage bare = Measure();
    kqInit();
    return bare;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Text of a few hundred to a few thousand bytes, different for each seed.
Bytes SmallText(std::uint32_t seed) {
    Bytes text = TextData(200 + seed * 7919u % 3800u);
    for (std::size_t i = 0; i < text.size(); i += 97)
        text[i] = static_cast<std::uint8_t>('a' + (seed + i) % 26);
    return text;
}

// Every member tested; true when each one passes.
bool TestEveryMember(const std::string &archive) {
    std::int32_t handle = kqOpenFile(archive.c_str(), KQ_OPEN_READ);
    if (handle < 0) return false;
    MemberBlock block{};
    block.inputHandle = handle;
    bool clean = true;
    std::int16_t r = kqFirst(&block);
    while (r == KQ_OK) {
        clean = clean && kqTestFile(&block) == KQ_OK;
        r = kqNext(&block);
    }
    kqCloseFile(handle);
    return clean && r == KQ_ERR_END_OF_ARCHIVE;
}

using Soak = ArchiveTest;

// Runs cycle through the kinds an application makes on one small file,
// each cycle under its own file name, every other one under a password:
// add, list, replace, extract, test every member, delete.  Three plain
// members stay throughout.  Checks each run's outcome, and the usage every
// thousand runs against the usage after the first cycles.
TEST_F(Soak, TenThousandArchiveRunsLeaveMemoryAndHandlesFlat) {
    const Usage bare = MeasureCleanedUp();
    const Names base = {"b0.txt", "b1.txt", "b2.txt"};
    for (std::size_t i = 0; i < base.size(); ++i)
        WriteFileBytes(Path(base[i]), SmallText(static_cast<std::uint32_t>(1000 + i)));
    ASSERT_EQ(RunArchive("soak", 0, {Add("b?.txt")}), KQ_OK);
    for (const auto &name : base)
        fs::remove(Path(name));
    const std::string archive = Path("soak.arq");

    constexpr int kKinds = 6;
    // One run; an empty string when it did what it should, else what went
    // wrong.
    auto run = [&](int n) -> std::string {
        const int cycle = n / kKinds;
        const std::string file = "f" + std::to_string(cycle % 4) + ".txt";
        const Bytes added = SmallText(static_cast<std::uint32_t>(cycle));
        const Bytes replaced = SmallText(static_cast<std::uint32_t>(cycle + 50000));
        if (kqSetPassword(cycle % 2 != 0 ? "soak password" : "") != KQ_OK) return "password";
        std::string wrong;
        switch (n % kKinds) {
            case 0:
                WriteFileBytes(Path(file), added);
                if (RunArchive("soak", 0, {Add(file)}) != KQ_OK) wrong = "add";
                break;
            case 1: {
                Names expected = {file};
                expected.insert(expected.end(), base.begin(), base.end());
                if (ListMembers(archive) != expected) wrong = "list";
                break;
            }
            case 2:
                WriteFileBytes(Path(file), replaced);
                if (RunArchive("soak", 0, {Add(file)}) != KQ_OK) wrong = "replace";
                fs::remove(Path(file));
                break;
            case 3:
                if (RunArchive("soak", KQ_ARCHIVE_EXTRACT_ONLY, {Extract(file, "out")}) != KQ_OK ||
                    ReadFileBytes(Path("out/" + file)) != replaced)
                    wrong = "extract";
                fs::remove(Path("out/" + file));
                break;
            case 4:
                if (!TestEveryMember(archive)) wrong = "test";
                break;
            case 5:
                if (RunArchive("soak", 0, {Delete(file)}) != KQ_OK || ListMembers(archive) != base)
                    wrong = "delete";
                break;
        }
        // Between runs no password is held, as at every measurement.
        if (kqSetPassword("") != KQ_OK && wrong.empty()) wrong = "password";
        return wrong;
    };

    // Tables built on first use stay for the process: two whole cycles, one
    // plain and one under the password, come before the baseline.
    int n = 0;
    for (; n < 2 * kKinds; ++n)
        ASSERT_EQ(run(n), "") << "run " << n;
    const Usage baseline = Measure();
    std::printf("after %d runs: %s\n", n, ::testing::PrintToString(baseline).c_str());
    auto start = std::chrono::steady_clock::now();
    for (; n < kArchiveRuns; ++n) {
        std::string wrong = run(n);
        ASSERT_EQ(wrong, "") << "run " << n;
        if ((n + 1) % 1000 == 0) {
            ASSERT_EQ(Measure(), baseline) << "after " << n + 1 << " runs";
        }
    }
    const Usage end = Measure();
    EXPECT_EQ(end, baseline);
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    std::printf("after %d runs: %s; %.1f s for the last %d\n", n,
                ::testing::PrintToString(end).c_str(), SecondsSince(start),
                kArchiveRuns - 2 * kKinds);
    EXPECT_EQ(MeasureCleanedUp(), bare);
    std::printf("cleaned up: %s\n", ::testing::PrintToString(bare).c_str());
}

// Calls go in sessions of a hundred: buffer mode entered, fourteen rounds
// of seven calls (compress and expand text, compress data that does not
// pack, both CRC exports, encipher and decipher), buffer mode left.
TEST_F(Soak, AHundredThousandBufferCallsLeaveMemoryFlat) {
    const Usage bare = MeasureCleanedUp();
    struct Sample {
        Bytes plain;
        Bytes noise;
        std::uint32_t crc;
    };
    std::vector<Sample> samples;
    for (std::uint32_t seed = 0; seed < 16; ++seed) {
        Bytes plain = SmallText(seed * 3 + 1);
        std::uint32_t crc = kqBufCRC32(plain.data(), static_cast<std::int32_t>(plain.size()));
        samples.push_back({plain, RandomBytes(100 + seed * 61, seed), crc});
    }
    constexpr int kRounds = 14;
    constexpr int kCallsPerSession = 2 + kRounds * 7;
    static_assert(kBufferCalls % kCallsPerSession == 0);

    std::int64_t calls = 0;
    Bytes packed(8192);
    Bytes back(8192);
    Bytes kept(8192);
    Bytes noisePacked(8192);
    // One session; an empty string when every call gave what it should.
    auto session = [&](int s) -> std::string {
        if (kqSetPassword("buffer password") != KQ_OK) return "password";
        ++calls;
        if (kqBuf2BufInit() != KQ_OK) return "init";
        for (int round = 0; round < kRounds; ++round) {
            const Sample &sample = samples[static_cast<std::size_t>(s * kRounds + round) % 16];
            const auto length = static_cast<std::int32_t>(sample.plain.size());
            calls += 7;
            std::int32_t got = kqBuf2BufCompress(sample.plain.data(), packed.data(), length);
            if (got <= 0 || got >= length) return "compress";
            if (kqBuf2BufExpand(packed.data(), back.data(), length, got) != KQ_OK ||
                std::memcmp(back.data(), sample.plain.data(), sample.plain.size()) != 0)
                return "expand";
            const auto noiseLength = static_cast<std::int32_t>(sample.noise.size());
            if (kqBuf2BufCompress(sample.noise.data(), noisePacked.data(), noiseLength) !=
                    KQ_ERR_NOT_PACKED ||
                std::memcmp(noisePacked.data(), sample.noise.data(), sample.noise.size()) != 0)
                return "compress noise";
            if (kqBufCRC32(sample.plain.data(), length) != sample.crc) return "crc";
            if (~kq_ComputeCRC32Block(0xFFFFFFFFu, sample.plain.data(),
                                      static_cast<std::uint32_t>(length)) != sample.crc)
                return "crc block";
            std::memcpy(kept.data(), packed.data(), static_cast<std::size_t>(got));
            std::int32_t expected = kqBufEncrypt(packed.data(), got, round);
            if (std::memcmp(kept.data(), packed.data(), static_cast<std::size_t>(got)) == 0)
                return "encrypt";
            if (kqBufDecrypt(packed.data(), got, round, expected) != KQ_OK ||
                std::memcmp(kept.data(), packed.data(), static_cast<std::size_t>(got)) != 0)
                return "decrypt";
        }
        ++calls;
        if (kqBuf2BufClose() != KQ_OK) return "close";
        if (kqSetPassword("") != KQ_OK) return "password";
        return "";
    };

    int s = 0;
    ASSERT_EQ(session(s++), "");
    const Usage baseline = Measure();
    std::printf("after %lld calls: %s\n", static_cast<long long>(calls),
                ::testing::PrintToString(baseline).c_str());
    auto start = std::chrono::steady_clock::now();
    const std::int64_t warmUp = calls;
    while (calls < kBufferCalls) {
        ASSERT_EQ(session(s++), "") << "session " << s - 1;
        if (calls % 10000 == 0) {
            ASSERT_EQ(Measure(), baseline) << "after " << calls << " calls";
        }
    }
    EXPECT_EQ(calls, kBufferCalls);
    const Usage end = Measure();
    EXPECT_EQ(end, baseline);
    std::printf("after %lld calls: %s; %.1f s for the last %lld\n", static_cast<long long>(calls),
                ::testing::PrintToString(end).c_str(), SecondsSince(start),
                static_cast<long long>(calls - warmUp));
    EXPECT_EQ(MeasureCleanedUp(), bare);
    std::printf("cleaned up: %s\n", ::testing::PrintToString(bare).c_str());
}

}  // namespace
}  // namespace kq::test
