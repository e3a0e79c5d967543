// extract_race_posix_test.cpp -- extraction while another process swaps a directory of the
// destination for a symbolic link to the outside and back
//
// The swap is one atomic exchange of two names, so the directory is never
// missing: at every moment "out/sub" is either the real directory or a link
// to a directory outside the destination.  Whatever the timing, no run may
// leave anything at all outside.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/archive/archive_fixture.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

using ExtractionRace = ArchiveTest;

// Linux's flag for renameat2: exchange the two names in one step.
constexpr unsigned kRenameExchange = 1u << 1;

long Exchange(const char *a, const char *b) {
    return ::syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, kRenameExchange);
}

// Swaps until killed; only system calls, since the child of a forked test
// process may not touch the parent's locks.
[[noreturn]] void SwapForever(const char *a, const char *b) {
    for (;;) {
        Exchange(a, b);
        ::sched_yield();
    }
}

std::size_t EntriesBelow(const fs::path &directory) {
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(directory); it != fs::end(it); ++it)
        ++count;
    return count;
}

TEST_F(ExtractionRace, ADirectorySwappedForALinkNeverRedirectsAWrite) {
    fs::create_directories(Path("out/sub"));
    fs::create_directories(Path("outside"));
    fs::create_symlink(Path("outside"), Path("out/swap"));
    if (Exchange(Path("out/sub").c_str(), Path("out/swap").c_str()) != 0)
        GTEST_SKIP() << "the file system cannot exchange two names in one step (errno " << errno
                     << ")";
    Exchange(Path("out/sub").c_str(), Path("out/swap").c_str());

    // Members in the swapped directory and in one made below it, so that
    // both the directories a run makes and the files it writes are raced.
    std::vector<Member> members;
    for (int i = 0; i < 60; ++i) {
        std::string name =
            "sub/" + std::string(i % 2 == 0 ? "" : "inner/") + "file" + std::to_string(i) + ".txt";
        members.push_back({name, Text("member " + std::to_string(i))});
    }
    WriteRawArchive(Path("data.arq"), members);

    std::string sub = Path("out/sub");
    std::string swap = Path("out/swap");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) SwapForever(sub.c_str(), swap.c_str());

    // Many runs, and long enough that the swapping child is surely scheduled
    // beside them on a busy machine.
    auto start = std::chrono::steady_clock::now();
    int run = 0;
    for (; run < 200 || std::chrono::steady_clock::now() - start < std::chrono::seconds(1); ++run) {
        std::int16_t r = RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Extract("*", "out/")});
        EXPECT_EQ(r, KQ_OK) << "run " << run;
    }
    std::printf("%d runs of %zu members\n", run, members.size());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    std::size_t escaped = EntriesBelow(Path("outside"));
    EXPECT_EQ(escaped, 0u) << escaped << " entries were written outside the destination";
    // The race must not have kept every member out: the runs did extract.
    const char *real = fs::is_symlink(Path("out/sub")) ? "out/swap" : "out/sub";
    EXPECT_GT(EntriesBelow(Path(real)), 0u);
}

}  // namespace
}  // namespace kq::test
