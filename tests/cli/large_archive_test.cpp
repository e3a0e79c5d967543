// large_archive_test.cpp -- the kq archiver on an archive past 4 GiB: every verb, end to end
//
// The archive really is that large on disk: its two big members are data
// that does not compress, so they are stored as they are.  The test needs
// about 10 GB of free space in the temporary directory and skips, saying
// why, where it is not there.  It carries the label "large": ctest -LE large
// leaves it out, ctest -L large runs it alone.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/noise_file.h"

namespace {

using kq_noise::HoldsNoise;
using kq_noise::WriteNoise;

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Sizes chosen so that the first big member crosses 2 GiB, the second 4 GiB,
// and the small compressed member behind them starts past 4 GiB.
constexpr std::uint64_t kBigSize = 2200000003ull;
constexpr std::uint64_t kFourGiB = 4ull << 30;
// Two big files and the archive they make, or the archive and its work file
// while a run rebuilds it, and a margin.
constexpr std::uint64_t kSpaceNeeded = 10ull << 30;

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Text(std::size_t lines, const std::string &word) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += word + " line " + std::to_string(i * 7919 % 100003) + "\n";
    return text;
}

struct Result {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs kq in directory, both outputs to files beside it.
Result RunKq(const fs::path &directory, const Args &args) {
    const fs::path out = directory.parent_path() / (directory.filename().string() + ".out");
    const fs::path err = directory.parent_path() / (directory.filename().string() + ".err");
    pid_t child = fork();
    if (child == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char *> argv{const_cast<char *>("kq")};
        for (const auto &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(KQ_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Result result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFile(out),
                  ReadFile(err)};
    fs::remove(out);
    fs::remove(err);
    return result;
}

// The names of a listing, in its order (the last word of each member line).
std::vector<std::string> Listed(const std::string &listing) {
    std::vector<std::string> names;
    std::size_t start = listing.find('\n') + 1;  // after the column heads
    for (std::size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = listing.substr(start, end - start);
        if (line.find(" members") != std::string::npos || line.find(" member") == line.size() - 7)
            continue;
        names.push_back(line.substr(line.rfind(' ') + 1));
    }
    return names;
}

class LargeArchive : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("kq-large-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        std::error_code error;
        std::uint64_t free = fs::space(root, error).available;
        if (error || free < kSpaceNeeded)
            GTEST_SKIP() << "an archive past 4 GiB needs 10 GB free in " << root.parent_path()
                         << ", "
                         << (error ? std::string("unknown") : std::to_string(free >> 20) + " MiB")
                         << " there";
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root);
    }
    fs::path root;
};

TEST_F(LargeArchive, EveryVerbWorksPastFourGigabytes) {
    const std::string early = Text(40000, "early");
    const std::string late = Text(40000, "late");
    WriteNoise(root / "a.bin", kBigSize, 1);
    WriteNoise(root / "b.bin", kBigSize, 2);
    std::ofstream(root / "d.txt", std::ios::binary) << late;

    // A new archive past 4 GiB in one run: a.bin crosses 2 GiB, b.bin 4 GiB,
    // and d.txt's header lies beyond.
    Result added = RunKq(root, {"a", "big.arq", "a.bin", "b.bin", "d.txt"});
    ASSERT_EQ(added.exit, 0) << added.err;
    EXPECT_EQ(added.out, "added 3 files to big.arq\n");
    const std::uint64_t firstSize = fs::file_size(root / "big.arq");
    ASSERT_GT(firstSize, kFourGiB + 2 * 1000);
    fs::remove(root / "a.bin");
    fs::remove(root / "b.bin");

    // Added to the existing archive: every old member is copied past 4 GiB.
    std::ofstream(root / "c.txt", std::ios::binary) << early;
    Result more = RunKq(root, {"a", "big.arq", "c.txt"});
    ASSERT_EQ(more.exit, 0) << more.err;
    EXPECT_EQ(more.out, "added 1 file to big.arq\n");
    EXPECT_GT(fs::file_size(root / "big.arq"), firstSize);

    Result listing = RunKq(root, {"l", "big.arq"});
    ASSERT_EQ(listing.exit, 0) << listing.err;
    EXPECT_EQ(Listed(listing.out), (std::vector<std::string>{"c.txt", "a.bin", "b.bin", "d.txt"}))
        << listing.out;
    EXPECT_NE(listing.out.find("2,200,000,003  2,200,000,003  100% stored"), std::string::npos)
        << listing.out;
    EXPECT_NE(listing.out.find("4 members"), std::string::npos) << listing.out;

    Result tested = RunKq(root, {"t", "big.arq"});
    EXPECT_EQ(tested.exit, 0) << tested.err;
    EXPECT_EQ(tested.out, "big.arq: 4 members OK\n");

    // The member that crosses 4 GiB and the compressed one beyond it.
    Result extracted = RunKq(root, {"x", "big.arq", "b.bin", "d.txt", "c.txt", "-o", "out"});
    ASSERT_EQ(extracted.exit, 0) << extracted.err;
    EXPECT_TRUE(HoldsNoise(root / "out/b.bin", kBigSize, 2));
    EXPECT_EQ(ReadFile(root / "out/d.txt"), late);
    EXPECT_EQ(ReadFile(root / "out/c.txt"), early);
    fs::remove_all(root / "out");

    // Deleting the first big member moves the rest back below 4 GiB.
    Result deleted = RunKq(root, {"d", "big.arq", "a.bin"});
    ASSERT_EQ(deleted.exit, 0) << deleted.err;
    Result after = RunKq(root, {"l", "big.arq"});
    EXPECT_EQ(Listed(after.out), (std::vector<std::string>{"c.txt", "b.bin", "d.txt"}))
        << after.out;
    Result retested = RunKq(root, {"t", "big.arq"});
    EXPECT_EQ(retested.exit, 0) << retested.err;
    EXPECT_EQ(retested.out, "big.arq: 3 members OK\n");
}

}  // namespace
