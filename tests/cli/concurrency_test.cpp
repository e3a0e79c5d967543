// concurrency_test.cpp -- the kq archiver among other programs: concurrent updates of one
// archive, and Ctrl-C at random moments of an update
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "kq.h"

namespace {

using namespace kq_cli_test;
using Clock = std::chrono::steady_clock;

// Starts kq in directory; its output goes to out and err (files), or
// nowhere when they are empty.
pid_t StartKq(const fs::path &directory, const Args &args, const fs::path &out = {},
              const fs::path &err = {}) {
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        int o = out.empty() ? null : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = err.empty() ? null : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>("kq"));
        for (const auto &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(KQ_BINARY, argv.data());
        _exit(127);
    }
    return child;
}

int WaitKq(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return ExitOf(status);
}

// The member names of an archive, as a set.
std::set<std::string> MemberSet(const fs::path &directory, const std::string &archive) {
    Result listed = RunKq(directory, {"l", archive});
    EXPECT_EQ(listed.exit, 0);
    std::vector<std::string> names = ListedNames(listed.out);
    return {names.begin(), names.end()};
}

class CliSharing : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root =
            fs::temp_directory_path() / ("kq-cli-sharing-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

// Four archivers add to and delete from one archive at once: every command
// that said it succeeded is in the archive, every one that did not said
// why, and no work file is left.
TEST_F(CliSharing, ConcurrentArchiversLoseNoUpdate) {
    constexpr int kProcesses = 4;
    constexpr int kRounds = 24;
    std::vector<std::thread> workers;
    std::vector<std::vector<std::pair<std::string, int>>> done(kProcesses);
    std::vector<std::string> complaints(kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
        workers.emplace_back([&, p] {
            for (int round = 0; round < kRounds; ++round) {
                bool deleting = round % 3 == 2;
                std::string name = "p" + std::to_string(p) + "_" +
                                   std::to_string(deleting ? round - 2 : round) + ".txt";
                fs::path err = root / ("err" + std::to_string(p));
                int exit = 0;
                if (deleting) {
                    exit = WaitKq(StartKq(root, {"d", "t.arq", name}, {}, err));
                } else {
                    WriteFile(root / ("in" + std::to_string(p)) / name, name);
                    exit = WaitKq(StartKq(
                        root, {"a", "t.arq", "in" + std::to_string(p) + "/" + name}, {}, err));
                }
                if (exit != 0) complaints[p] += ReadFile(err);
                done[p].push_back({(deleting ? "d " : "a ") + name, exit});
            }
        });
    }
    for (auto &worker : workers)
        worker.join();
    std::set<std::string> expected;
    for (int p = 0; p < kProcesses; ++p) {
        for (const auto &[what, exit] : done[p]) {
            if (exit != 0) continue;
            std::string name = "in" + std::to_string(p) + "/" + what.substr(2);
            if (what[0] == 'a') expected.insert(name);
            if (what[0] == 'd') expected.erase(name);
        }
        // A failure names its reason: only the lock's own.
        std::istringstream lines(complaints[p]);
        std::string line;
        while (std::getline(lines, line))
            EXPECT_NE(line.find("t.arq is being updated by another program"), std::string::npos)
                << line;
    }
    EXPECT_EQ(MemberSet(root, "t.arq"), expected);
    EXPECT_TRUE(WorkFiles(root).empty());
}

// While another program updates the archive, "kq a" waits: Ctrl-C stops
// the wait (exit 255), and after the library's limit it gives up with the
// reason (exit 2); the archive is untouched either way.
TEST_F(CliSharing, AnArchiveBeingUpdatedElsewhereIsNamedAsSuch) {
    WriteFile(root / "a.txt", "a");
    WriteFile(root / "b.txt", "b");
    ASSERT_EQ(WaitKq(StartKq(root, {"a", "t.arq", "a.txt"})), 0);
    const std::string before = ReadFile(root / "t.arq");
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t holder = fork();
    if (holder == 0) {
        if (chdir(root.c_str()) != 0) _exit(126);
        kqInit();
        int opened = kqOpenArchive("t.arq", 0);
        char c = 0;
        ssize_t io = write(ready[1], "r", 1);
        io = read(go[0], &c, 1);
        (void)io;
        kqCloseArchive();
        _exit(opened == KQ_OK ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    pid_t stopped = StartKq(root, {"a", "t.arq", "b.txt"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(stopped, SIGINT);
    EXPECT_EQ(WaitKq(stopped), 255);

    fs::path err = root / "err";
    EXPECT_EQ(WaitKq(StartKq(root, {"a", "t.arq", "b.txt"}, {}, err)), 2);
    EXPECT_EQ(ReadFile(err), "kq: t.arq is being updated by another program\n");
    EXPECT_TRUE(ReadFile(root / "t.arq") == before);

    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_EQ(ExitOf(status), 0);
    EXPECT_EQ(WaitKq(StartKq(root, {"a", "t.arq", "b.txt"})), 0);
    EXPECT_EQ(MemberSet(root, "t.arq"), (std::set<std::string>{"a.txt", "b.txt"}));
}

// Ctrl-C at random moments of "kq a", from the moment its work file exists
// until just before its commit, with every old member being replaced and
// with none: exit 255 and the archive byte for byte as it was, every time,
// and no work file left.
TEST_F(CliSharing, CtrlCAtRandomMomentsLeavesTheArchiveAsItWas) {
    constexpr int kTrials = 100;
    // Many small files: every stretch of the run is short.
    for (int i = 0; i < 150; ++i)
        WriteFile(root / "big" / ("f" + std::to_string(1000 + i) + ".txt"), TextOfSize(3000, i));
    WriteFile(root / "small.txt", "small\n");
    ASSERT_EQ(WaitKq(StartKq(root, {"a", "replaced.arq", "big"})), 0);
    ASSERT_EQ(WaitKq(StartKq(root, {"a", "other.arq", "small.txt"})), 0);
    const std::string replaced = ReadFile(root / "replaced.arq");
    const std::string other = ReadFile(root / "other.arq");

    // Waits until the run's work file exists; the time it took.
    auto waitForWorkFile = [&](pid_t child) {
        auto start = Clock::now();
        while (WorkFiles(root).empty()) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) return Clock::duration::max();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return Clock::now() - start;
    };
    // Undisturbed runs of each kind show how long the part after the work
    // file takes at least, and what they make of the archive.
    struct Calibration {
        long span = 0;  // microseconds
        std::string after;
    };
    auto calibrate = [&](const std::string &original) {
        Calibration result;
        auto span = std::chrono::microseconds::max();
        for (int i = 0; i < 3; ++i) {
            WriteFile(root / "copy.arq", original);
            pid_t probe = StartKq(root, {"a", "copy.arq", "big"});
            EXPECT_NE(waitForWorkFile(probe), Clock::duration::max());
            auto seen = Clock::now();
            EXPECT_EQ(WaitKq(probe), 0);
            span = std::min(
                span, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - seen));
        }
        result.span = span.count();
        result.after = ReadFile(root / "copy.arq");
        fs::remove(root / "copy.arq");
        return result;
    };
    const Calibration replacedRun = calibrate(replaced);
    const Calibration otherRun = calibrate(other);
    ASSERT_GT(replacedRun.span, 0);
    ASSERT_GT(otherRun.span, 0);

    // The moments run up to 90 percent of the shortest run (the library's
    // own tests stop runs at their very last notifications).  The commit
    // takes the last percent or so: a signal that came after it, on a
    // machine slower than during the calibration, would find the command
    // done, which then rightly says so (exit 0, the whole update in place);
    // such trials are counted, not failed.
    std::mt19937 random(2024);
    int early = 0;
    int late = 0;
    int stopped = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        bool replacing = trial % 2 == 0;
        std::string archive = replacing ? "replaced.arq" : "other.arq";
        const std::string &before = replacing ? replaced : other;
        const Calibration &run = replacing ? replacedRun : otherRun;
        SCOPED_TRACE("trial " + std::to_string(trial) + (replacing ? ", replacing" : ""));
        std::uniform_int_distribution<long> moment(0, run.span * 9 / 10);
        pid_t child = StartKq(root, {"a", archive, "big"});
        if (waitForWorkFile(child) == Clock::duration::max()) {
            // Finished before the moment could come: no trial.
            ++early;
            WriteFile(root / archive, before);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(child, SIGINT);
        int exit = WaitKq(child);
        std::string now = ReadFile(root / archive);
        if (exit == 0 && now == run.after) {
            ++late;
            WriteFile(root / archive, before);
            continue;
        }
        EXPECT_EQ(exit, 255);
        EXPECT_TRUE(now == before) << "the archive changed";
        EXPECT_TRUE(WorkFiles(root).empty());
        if (HasFailure()) break;
        ++stopped;
    }
    // On a loaded machine the poll for the work file, or the signal, may
    // come after the whole run: such trials prove nothing either way, so
    // they are counted, and most trials must still have stopped a run.
    EXPECT_GE(stopped, kTrials / 2)
        << early << " finished before the work file was seen, " << late << " before the signal";
}

}  // namespace
