// fault_test.cpp -- archive runs under faults: damage, a full disk, a refusing heap, a killed
// process
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/heap.h"
#include "tests/archive/archive_fixture.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

using Faults = ArchiveTest;
using Names = std::vector<std::string>;

// Runs body in a child process; returns its exit status, or -1 when it did
// not exit normally.
int InChild(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, Bytes> AsMap(const std::vector<Member> &members) {
    std::map<std::string, Bytes> map;
    for (const auto &[name, data] : members)
        map[name] = data;
    return map;
}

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

TEST_F(Faults, AFailedReplacementKeepsTheWorkFileAndSaysSo) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a")}});
    WriteFileText(Path("new.txt"), "n");
    ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
    ASSERT_EQ(kqAdd("new.txt"), KQ_OK);
    ASSERT_EQ(kqProcessArchive(), KQ_OK);
    // The archive's name now names a directory that a file cannot replace.
    fs::remove(Path("data.arq"));
    fs::create_directory(Path("data.arq"));
    WriteFileText(Path("data.arq/inside"), "i");
    EXPECT_EQ(kqCloseArchive(), KQ_ERR_WORK_FILE);
    auto work = WorkFilesIn(dir.path());
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(ListMembers(Path(work[0])), (Names{"new.txt", "a.txt"}));
    EXPECT_EQ(ReadFileBytes(Path("data.arq/inside")), Text("i"));
}

TEST_F(Faults, ADiskThatFillsDuringARunLeavesTheArchiveWhole) {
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
}

// An extraction that the file system cuts short ends the run, leaves no
// temporary file and no half-written target, and keeps the archive.
TEST_F(Faults, ADiskThatFillsDuringAnExtractionHarmsNothing) {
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
}

TEST_F(Faults, EveryRefusedAllocationOfARunIsHandledCleanly) {
    const std::vector<Member> original = {
        {"a.txt", TextData(5000)}, {"b.bin", RandomBytes(3000, 2)}, {"old.txt", Text("old")}};
    WriteRawArchive(Path("data.arq"), original);
    Bytes originalBytes = ReadFileBytes(Path("data.arq"));
    const std::map<std::string, Bytes> added = {{"new1.txt", TextData(20000)},
                                                {"new2.txt", Text("second new file")}};
    for (const auto &[name, data] : added)
        WriteFileBytes(Path(name), data);
    const std::vector<Request> requests = {Add("new*.txt"), Delete("old.txt"),
                                           Extract("a.txt", "out")};

    auto restore = [&] {
        WriteFileBytes(Path("data.arq"), originalBytes);
        fs::remove_all(Path("out"));
    };
    // One full run first: tables built on first use stay for the process.
    ASSERT_EQ(RunArchive("data", 0, requests), KQ_OK);
    restore();

    auto originalMap = AsMap(original);
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        restore();
        HeapFaultGuard guard;
        std::uint64_t live = heap_testing::LiveBlocks();
        std::uint64_t requestsBefore = heap_testing::Requests();
        heap_testing::RefuseNth(n);
        std::int16_t r = RunArchive("data", 0, requests);
        bool refused = heap_testing::Requests() - requestsBefore >= n;
        heap_testing::Reset();
        EXPECT_EQ(heap_testing::LiveBlocks(), live);
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
        for (std::int32_t h = 0; h < KQ_MAX_HANDLES; ++h)
            EXPECT_EQ(kqCloseFile(h), KQ_ERR_BAD_HANDLE);

        // Whatever was refused, no member is lost or damaged: every old
        // member but the deleted one is there, and everything there is
        // either an old member or one of the files added.
        auto result = AsMap(ReadMembers(Path("data.arq"), Path("scratch")));
        for (const auto &[name, data] : result) {
            bool known = (originalMap.count(name) != 0 && originalMap[name] == data) ||
                         (added.count(name) != 0 && added.at(name) == data);
            EXPECT_TRUE(known) << name;
        }
        for (const auto &[name, data] : original) {
            if (name != "old.txt") {
                EXPECT_EQ(result.count(name), 1u) << name;
            }
        }
        if (FileExists(Path("out/a.txt"))) {
            EXPECT_EQ(ReadFileBytes(Path("out/a.txt")), original[0].second);
        }
        if (HasFailure()) break;
        if (!refused) {
            EXPECT_EQ(r, KQ_OK);
            EXPECT_EQ(result.size(), 4u);
            break;
        }
    }
}

TEST_F(Faults, AProcessKilledAnywhereLeavesTheOldOrTheNewArchive) {
    const std::vector<Member> original = {
        {"a.txt", TextData(40000)}, {"b.bin", RandomBytes(60000, 3)}, {"c.txt", Text("c")}};
    WriteRawArchive(Path("data.arq"), original);
    Bytes originalBytes = ReadFileBytes(Path("data.arq"));
    WriteFileBytes(Path("big.txt"), TextData(150000));
    auto run = [] { return RunArchive("data", 0, {Add("big.txt"), Delete("c.txt")}) == 0 ? 0 : 1; };
    auto restore = [&] {
        WriteFileBytes(Path("data.arq"), originalBytes);
        for (const auto &work : WorkFilesIn(dir.path()))
            fs::remove(Path(work));
    };

    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(InChild(run), 0);
    auto duration = std::chrono::steady_clock::now() - start;
    const Names newNames = ListMembers(Path("data.arq"));
    ASSERT_EQ(newNames, (Names{"big.txt", "a.txt", "b.bin"}));
    auto newMembers = ReadMembers(Path("data.arq"), Path("scratch"));
    const Names oldNames = {"a.txt", "b.bin", "c.txt"};

    constexpr int kSteps = 24;
    int sawOld = 0;
    int sawNew = 0;
    for (int step = 0; step < kSteps; ++step) {
        restore();
        auto delay = duration * step * 6 / (kSteps * 5);
        pid_t pid = fork();
        if (pid == 0) _exit(run());
        // The last child is left to finish, whatever the machine's load.
        if (step + 1 < kSteps) {
            std::this_thread::sleep_for(delay);
            kill(pid, SIGKILL);
        }
        waitpid(pid, nullptr, 0);
        Names names = ListMembers(Path("data.arq"));
        if (names == oldNames) {
            ++sawOld;
            EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")), original) << step;
        } else {
            ASSERT_EQ(names, newNames) << step;
            ++sawNew;
            EXPECT_EQ(ReadMembers(Path("data.arq"), Path("scratch")), newMembers) << step;
        }
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

}  // namespace
}  // namespace kq::test
