// fault_test.cpp -- archive runs under faults: damage, a full disk, a refusing heap
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/heap.h"
#include "tests/archive/archive_fixture.h"
#include "tests/support/fault_sweep.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

using Faults = ArchiveTest;
using Names = std::vector<std::string>;

#if !defined(_WIN32)
// Runs body in a child process; returns its exit status, or -1 when it did
// not exit normally.
int InChild(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

TEST_F(Faults, DamagedOrCutArchivesAreLeftAsTheyWere) {
    const std::vector<Member> members = {
        {"a.txt", Text("first member")}, {"b.txt", Text("second")}, {"c.txt", Text("third")}};
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
    };
    const Case cases[] = {
        {"second header damaged",
         [](Bytes &b) {
             std::string text(b.begin(), b.end());
             b[text.find("b.txt") - 8] = 0;  // its magic
         }},
        {"last member cut short", [](Bytes &b) { b.resize(b.size() - 41 - 2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteRawArchive(Path("data.arq"), members);
        Bytes bytes = ReadFileBytes(Path("data.arq"));
        c.damage(bytes);
        WriteFileBytes(Path("data.arq"), bytes);
        ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
        ASSERT_EQ(kqDelete("a.txt"), KQ_OK);
        EXPECT_EQ(kqProcessArchive(), KQ_ERR_FAILED);
        EXPECT_EQ(kqCloseArchive(), KQ_OK);
        EXPECT_EQ(ReadFileBytes(Path("data.arq")), bytes);
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    }
    // Reading only, the members ahead of the damage are still extracted.
    EXPECT_EQ(RunArchive("data", KQ_ARCHIVE_EXTRACT_ONLY, {Extract("*", "out")}), KQ_ERR_FAILED);
    EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), Text("first member"));
}

// The archive's name led elsewhere by the time of the commit (another
// program removed the archive and put a directory there): the run's
// archive is not put in its place, the directory is untouched, and the run
// says so.  A rename that fails on the archive itself keeps the work file
// (see the Windows counterpart, where another program holds the archive).
TEST_F(Faults, AReplacementOfAnArchiveThatIsGoneIsRefusedAndSaysSo) {
#if defined(_WIN32)
    GTEST_SKIP() << "deleting an open file is POSIX only; the Windows counterpart holds the "
                    "archive open elsewhere";
#else
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a")}});
    WriteFileText(Path("new.txt"), "n");
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    ASSERT_EQ(kqAdd("new.txt"), KQ_OK);
    ASSERT_EQ(kqProcessArchive(), KQ_OK);
    // The archive's name now names a directory that a file cannot replace.
    fs::remove(Path("data.arq"));
    fs::create_directory(Path("data.arq"));
    WriteFileText(Path("data.arq/inside"), "i");
    EXPECT_EQ(kqCloseArchive(), KQ_ERR_ARCHIVE_IN_USE);
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    EXPECT_EQ(ReadFileBytes(Path("data.arq/inside")), Text("i"));
#endif
}

TEST_F(Faults, ADiskThatFillsDuringARunLeavesTheArchiveWhole) {
#if defined(_WIN32)
    GTEST_SKIP() << "RLIMIT_FSIZE is POSIX only: Windows has no file size limit per process";
#else
    struct Case {
        const char *what;
        std::vector<Member> archive;
        Bytes added;
        std::int64_t room;  // bytes a file may grow to, beyond the archive's size
    };
    const Case cases[] = {
        // The new member does not fit.
        {"addition", {{"a.txt", TextData(2000)}}, RandomBytes(200000, 5), 4096},
        // The new member fits, the copy of the old one does not.
        {"copy",
         {{"big.bin", RandomBytes(300000, 6)}, {"a.txt", Text("a")}},
         Text("small"),
         -200000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteRawArchive(Path("data.arq"), c.archive);
        WriteFileBytes(Path("new.bin"), c.added);
        Bytes before = ReadFileBytes(Path("data.arq"));
        auto limit = static_cast<rlim_t>(static_cast<std::int64_t>(before.size()) + c.room);
        int status = InChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit rl{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 99;
            return RunArchive("data", 0, {Add("new.bin")}) == KQ_OK ? 0 : 1;
        });
        ASSERT_NE(status, 99);
        ASSERT_NE(status, -1);
        EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")), c.archive);
        if (status != 0) {
            EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
        }
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    }
#endif
}

// A file that cannot be read to its end fails the run instead of entering
// the archive shortened; the deletion queued beside it is not done either.
TEST_F(Faults, AFileThatCannotBeReadFailsTheRunAndChangesNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "/proc/self/mem is a Linux file; Wine shows it, Windows has none";
#endif
    if (!FileExists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem to read from";
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("first")}, {"b.txt", Text("second")}});
    Bytes before = ReadFileBytes(Path("data.arq"));
    EXPECT_EQ(RunArchive("data", 0, {Add("/proc/self/mem"), Delete("b.txt")}), KQ_ERR_SHORT_READ);
    EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
}

// An extraction that the file system cuts short ends the run, leaves no
// temporary file and no half-written target, and keeps the archive.
TEST_F(Faults, ADiskThatFillsDuringAnExtractionHarmsNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "RLIMIT_FSIZE is POSIX only: Windows has no file size limit per process";
#else
    const std::vector<Member> members = {{"big.bin", RandomBytes(300000, 7)}};
    WriteRawArchive(Path("data.arq"), members);
    Bytes before = ReadFileBytes(Path("data.arq"));
    int status = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl{100000, 100000};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 99;
        return RunArchive("data", 0, {Extract("big.bin", "out")}) == KQ_ERR_FAILED ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(FileExists(Path("out/big.bin")));
    EXPECT_TRUE(WorkFilesIn(Path("out")).empty());
    EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
#endif
}

// What one archive run gave: the result of each call that was made.
struct RunOutcome {
    std::int16_t open = KQ_OK;
    std::int16_t queue = KQ_OK;  // the first failing request
    std::int16_t process = KQ_OK;
    std::int16_t close = KQ_OK;
    bool Succeeded() const {
        return open == KQ_OK && queue == KQ_OK && process == KQ_OK && close == KQ_OK;
    }
    bool OnlyOutOfMemory() const {
        for (std::int16_t r : {open, queue, process, close})
            if (r != KQ_OK && r != KQ_ERR_NO_MEMORY) return false;
        return true;
    }
};

std::ostream &operator<<(std::ostream &out, const RunOutcome &o) {
    return out << "open " << o.open << ", queue " << o.queue << ", process " << o.process
               << ", close " << o.close;
}

// Runs the requests as an application would: a request that cannot be
// queued ends the job with kqCloseArchive, before any run.
RunOutcome RunLikeAnApplication(const std::string &archive, std::int32_t flags,
                                const std::vector<Request> &requests) {
    RunOutcome o;
    o.open = kqOpenArchive(archive.c_str(), flags);
    if (o.open != KQ_OK) return o;
    for (const auto &request : requests) {
        o.queue = Queue(request);
        if (o.queue != KQ_OK) break;
    }
    if (o.queue == KQ_OK) o.process = kqProcessArchive();
    o.close = kqCloseArchive();
    return o;
}

// Refuses the 1st, 2nd, ... allocation of a run that adds new files,
// replaces a member, deletes one and extracts one, until the run gets
// through; with and without subdirectories, whose stored names take the
// full paths.  Each refusal must end in KQ_ERR_NO_MEMORY with the archive
// exactly as it was, or in success with the whole job done; never in a
// leak, an open stream, a work file left behind or a partial target.
TEST_F(Faults, EveryRefusedAllocationOfARunIsHandledCleanly) {
    const Bytes extracted = TextData(30000);
    fs::create_directory(Path("orig"));
    WriteFileBytes(Path("orig/a.txt"), Text("the old a"));
    WriteFileBytes(Path("orig/old.txt"), Text("to be deleted"));
    WriteFileBytes(Path("orig/b.dat"), extracted);
    ASSERT_EQ(RunArchive("data", 0, {Add("orig/*")}), KQ_OK);
    ASSERT_EQ(ListMembers(Path("data.arq")), (Names{"a.txt", "b.dat", "old.txt"}));
    fs::remove_all(Path("orig"));
    const Bytes oldBytes = ReadFileBytes(Path("data.arq"));

    const Bytes newA = TextData(20000);
    const Bytes newFile = RandomBytes(5000, 4);
    const Bytes deeper = Text("below the current directory");
    WriteFileBytes(Path("a.txt"), newA);
    WriteFileBytes(Path("new.txt"), newFile);
    fs::create_directory(Path("sub"));
    WriteFileBytes(Path("sub/c.txt"), deeper);
    const std::vector<Request> requests = {Delete("old.txt"), Add("*.txt"),
                                           Extract("b.dat", "out/sub")};
    const std::string target = Path("out/sub/b.dat");
    auto restore = [&] {
        WriteFileBytes(Path("data.arq"), oldBytes);
        fs::remove_all(Path("out"));
    };

    struct Case {
        std::int32_t flags;
        std::vector<Member> after;
    };
    const Case cases[] = {
        {0, {{"a.txt", newA}, {"new.txt", newFile}, {"b.dat", extracted}}},
        {KQ_ARCHIVE_SUBDIRECTORIES,
         {{"a.txt", newA}, {"new.txt", newFile}, {"sub\\c.txt", deeper}, {"b.dat", extracted}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        // One full run first: tables built on first use stay for the
        // process.
        restore();
        ASSERT_TRUE(RunLikeAnApplication("data", c.flags, requests).Succeeded());
        const Bytes newBytes = ReadFileBytes(Path("data.arq"));
        ASSERT_EQ(ReadMembers(Path("data.arq"), Path("scratch")), c.after);
        ASSERT_EQ(ReadFileBytes(target), extracted);

        std::uint64_t refusedRuns = 0;
        RunOutcome outcome;
        auto run = [&] { outcome = RunLikeAnApplication("data", c.flags, requests); };
        auto check = [&](const SweepRun &sweep) {
            EXPECT_EQ(heap_testing::LiveBlocks(), sweep.live);
            for (std::int32_t h = 0; h < KQ_MAX_HANDLES; ++h)
                EXPECT_EQ(kqCloseFile(h), KQ_ERR_BAD_HANDLE) << "handle " << h;
            EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
            if (FileExists(Path("out/sub"))) {
                EXPECT_TRUE(WorkFilesIn(Path("out/sub")).empty());
            }
            if (FileExists(target)) {
                EXPECT_EQ(ReadFileBytes(target), extracted);
            }

            EXPECT_TRUE(outcome.OnlyOutOfMemory()) << outcome;
            Bytes now = ReadFileBytes(Path("data.arq"));
            if (outcome.Succeeded()) {
                EXPECT_TRUE(now == newBytes) << "success without the whole update; " << outcome;
                EXPECT_TRUE(FileExists(target)) << "success without the extraction";
            } else {
                EXPECT_TRUE(now == oldBytes) << "a failed run changed the archive; " << outcome;
                ++refusedRuns;
            }
            if (!sweep.reached) {
                EXPECT_TRUE(outcome.Succeeded()) << outcome;
            }
        };
        std::uint64_t points = SweepFaults(Fault::kAllocation, restore, run, check);
        std::printf(
            "flags %d: %llu fault points, %llu ended with KQ_ERR_NO_MEMORY, %llu went "
            "through whole\n",
            c.flags, static_cast<unsigned long long>(points),
            static_cast<unsigned long long>(refusedRuns),
            static_cast<unsigned long long>(points - refusedRuns));
    }
}

// A file system that fills up anywhere during an update (a new file added,
// another member deleted): the archive afterwards is either the whole new
// one, with success from every call, or the old one, byte for byte, with a
// failure reported.
TEST_F(Faults, ADiskThatFillsAnywhereInAnUpdateGivesAllOrNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "RLIMIT_FSIZE and fork() are POSIX only";
#else
    WriteRawArchive(Path("data.arq"), {{"keep.txt", TextData(30000)},
                                       {"gone.txt", Text("deleted")},
                                       {"keep.bin", RandomBytes(20000, 8)}});
    const Bytes oldBytes = ReadFileBytes(Path("data.arq"));
    // The new member is larger than the rest of the archive, so there is
    // room for the old members without it.
    WriteFileBytes(Path("new.bin"), RandomBytes(150000, 9));
    const std::vector<Request> requests = {Add("new.bin"), Delete("gone.txt")};

    // The update with room enough, for the bytes of the new archive.
    ASSERT_EQ(RunArchive("data", 0, requests), KQ_OK);
    const Bytes newBytes = ReadFileBytes(Path("data.arq"));
    ASSERT_EQ(ListMembers(Path("data.arq")), (Names{"new.bin", "keep.txt", "keep.bin"}));
    const auto newSize = static_cast<std::int64_t>(newBytes.size());

    // Room for nothing, for part of the new member, for part of each copy,
    // for all but the last byte, and for all of it.
    std::vector<std::int64_t> rooms = {0, 1, 4096, newSize - 1, newSize};
    for (int step = 1; step < 12; ++step)
        rooms.push_back(newSize * step / 12);
    std::sort(rooms.begin(), rooms.end());
    int sawNone = 0;
    for (std::int64_t room : rooms) {
        SCOPED_TRACE("room for " + std::to_string(room) + " of " + std::to_string(newSize) +
                     " bytes");
        WriteFileBytes(Path("data.arq"), oldBytes);
        int results[2] = {};
        if (pipe(results) != 0) FAIL() << "no pipe";
        int status = InChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            auto limit = static_cast<rlim_t>(room);
            rlimit rl{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 99;
            RunOutcome o = RunLikeAnApplication("data", 0, requests);
            std::int16_t codes[2] = {o.process, o.close};
            return write(results[1], codes, sizeof codes) == sizeof codes ? 0 : 98;
        });
        std::int16_t codes[2] = {};
        close(results[1]);
        bool got = read(results[0], codes, sizeof codes) == sizeof codes;
        close(results[0]);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(got);
        Bytes now = ReadFileBytes(Path("data.arq"));
        EXPECT_TRUE(now == oldBytes || now == newBytes) << "a partial update";
        if (now == newBytes) {
            EXPECT_EQ(codes[0], KQ_OK);
            EXPECT_EQ(codes[1], KQ_OK);
        } else {
            ++sawNone;
            // The result says that the disk filled: the new member or a
            // copy did not fit, or the work file did not reach the disk.
            bool full = codes[0] == KQ_ERR_DISK_FULL || codes[0] == KQ_ERR_SHORT_WRITE ||
                        (codes[0] == KQ_OK && codes[1] == KQ_ERR_WORK_FILE);
            EXPECT_TRUE(full) << "none of the update, and results " << codes[0] << ", " << codes[1];
        }
        if (room >= newSize) {
            EXPECT_TRUE(now == newBytes) << "room enough, yet no update";
        }
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    }
    EXPECT_GT(sawNone, 0);
#endif
}

}  // namespace
}  // namespace kq::test
