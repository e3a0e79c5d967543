// crash_test.cpp -- an update killed at any moment leaves the old or the new archive, and the
// next run goes on from it
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/ptrace.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/host.h"
#include "tests/archive/archive_fixture.h"
#include "util/paths.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

#if !defined(_WIN32)

// One member as the archive lists it, with kqTestFile's verdict on its
// stored bytes.
struct Listed {
    std::string name;
    std::uint32_t size;
    std::uint32_t storedCrc;
    std::int16_t tested;
    bool operator==(const Listed &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Listed &m) {
    return out << m.name << " " << m.size << " " << m.storedCrc << " tested " << m.tested;
}

// Every member, each one tested; a listing that stops other than at the end
// header ends with a "!<code>" entry.
std::vector<Listed> ListAndTest(const std::string &archive) {
    std::vector<Listed> members;
    std::int32_t handle = kqOpenFile(archive.c_str(), KQ_OPEN_READ);
    if (handle < 0) return {{"!open", 0, 0, 0}};
    MemberBlock block{};
    block.inputHandle = handle;
    std::int16_t r = kqFirst(&block);
    while (r == KQ_OK) {
        members.push_back(
            {block.name, block.uncompressedSize, block.storedCrc, kqTestFile(&block)});
        r = kqNext(&block);
    }
    if (r != KQ_ERR_END_OF_ARCHIVE) members.push_back({Failure(r), 0, 0, 0});
    kqCloseFile(handle);
    return members;
}

std::vector<std::int16_t> Tests(const std::vector<Listed> &members) {
    std::vector<std::int16_t> results;
    for (const Listed &m : members)
        results.push_back(m.tested);
    return results;
}

Names NamesOf(const std::vector<Listed> &members) {
    Names names;
    for (const Listed &m : members)
        names.push_back(m.name);
    return names;
}

// How a child was stopped: whether it died by the kill (or ran to its end),
// and whether it had begun kqCloseArchive by then.
struct Stopped {
    bool killed = false;
    bool inClose = false;
    int exitCode = -1;  // when it was not killed
};

int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child announces the start of kqCloseArchive with this signal when it
// is traced; the tracer swallows it.
constexpr int kCloseSignal = SIGUSR1;

#if defined(__linux__)
// Moments are system calls: a traced child is killed as it enters its nth
// one, so that everything the calls before it did is on the disk and
// nothing of the nth.  afterClose counts from the start of kqCloseArchive
// instead of from the start of the child.  n = 0 lets the child run to its
// end; *calls and *closeAt then tell how many calls it made in all and how
// many before the close.  Returns false when the host refuses to trace.
bool RunTracedUntil(const std::function<int(bool traced)> &body, long n, bool afterClose,
                    Stopped *stopped, long *calls = nullptr, long *closeAt = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(97);
        raise(SIGSTOP);
        _exit(body(true));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status)) {
        stopped->exitCode = ExitCodeOf(status);
        return false;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    long entered = 0;
    long closeStart = -1;
    bool inCall = false;
    int pass = 0;
    for (;;) {
        ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(pass)));
        pass = 0;
        waitpid(pid, &status, 0);
        if (!WIFSTOPPED(status)) {
            stopped->exitCode = ExitCodeOf(status);
            break;
        }
        int signal = WSTOPSIG(status);
        if (signal == (SIGTRAP | 0x80)) {
            // Stops alternate between entering and leaving a call.
            inCall = !inCall;
            if (!inCall) continue;
            ++entered;
            long from = afterClose ? closeStart : 0;
            if (n > 0 && from >= 0 && entered - from == n) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                stopped->killed = true;
                break;
            }
        } else if (signal == kCloseSignal) {
            closeStart = entered;
        } else {
            pass = signal;
        }
    }
    stopped->inClose = closeStart >= 0;
    if (calls != nullptr) *calls = entered;
    if (closeAt != nullptr) *closeAt = closeStart;
    return true;
}
#endif

// Without tracing, moments are times after the child's start.
Stopped RunKilledAfter(const std::function<int(bool traced)> &body,
                       std::chrono::steady_clock::duration delay, bool leaveAlone) {
    pid_t pid = fork();
    if (pid == 0) _exit(body(false));
    Stopped stopped;
    if (!leaveAlone) {
        std::this_thread::sleep_for(delay);
        stopped.killed = kill(pid, SIGKILL) == 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        stopped.killed = false;
        stopped.exitCode = WEXITSTATUS(status);
    }
    return stopped;
}

int InChild(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return ExitCodeOf(status);
}

#endif

class Crash : public ArchiveTest {
  protected:
    // Member times are those of the files: fixed, so that every run builds
    // the same bytes.
    void WriteInput(const std::string &name, const Bytes &bytes) {
        WriteFileBytes(Path(name), bytes);
        ASSERT_TRUE(host::SetFileTimes(Path(name).c_str(), 1000000000u));
    }
};

// With workers (threads above 1) the files to add are compressed on other
// threads; the moments are still the system calls of the calling thread,
// which does every write.
class CrashWith : public Crash, public ::testing::WithParamInterface<std::int32_t> {};

INSTANTIATE_TEST_SUITE_P(Threads, CrashWith, ::testing::Values(1, 3));

// A multi-megabyte archive is updated (two members replaced, one added, one
// deleted) by a child process that is killed at 100 moments spread over the
// run and the close.  After each kill the archive lists and tests clean as
// exactly the old or exactly the new one, at most one work file is left
// beside it, and a fresh process that updates the archive again passes over
// that work file, leaves it where it is and builds the right archive.
TEST_P(CrashWith, AnUpdateKilledAnywhereLeavesTheOldOrTheNewArchiveAndTheNextRunGoesOn) {
#if defined(_WIN32)
    GTEST_SKIP() << "fork() and SIGKILL are POSIX only";
#else
    const std::int32_t threads = GetParam();
    fs::create_directory(Path("job"));
    const std::string archive = Path("job/data.arq");
    // Mostly stored members, so that copying them (cheap) makes up the
    // bulk of the run; the compressed ones make the decoder test its data.
    WriteRawArchive(archive, {{"a.txt", TextData(120000)},
                              {"b.bin", RandomBytes(1500000, 11)},
                              {"c.txt", TextData(500000)},
                              {"e.zip", RandomBytes(300000, 12)},
                              {"gone.dat", RandomBytes(400000, 13)}});
    const Bytes oldBytes = ReadFileBytes(archive);
    ASSERT_GT(oldBytes.size(), 2u << 20);
    // The update: job/* replaces a.txt and e.zip (stored as it stands: its
    // extension says it is packed already) and adds new.txt.
    const std::vector<Member> inputs = {{"job/a.txt", TextData(150000)},
                                        {"job/e.zip", RandomBytes(200000, 14)},
                                        {"job/new.txt", TextData(90000)}};
    // A member is claimed by the first request that matches it, and job/*
    // matches them all: the deletions come first.
    const std::vector<Request> update = {Delete("gone.dat"), Add("job/*")};
    // The next run: job/ then holds next.txt (and whatever work file the
    // kill left), and c.txt goes.
    const std::vector<Request> next = {Delete("c.txt"), Add("job/*")};
    auto restore = [&] {
        for (const auto &work : WorkFilesIn(Path("job")))
            fs::remove(Path("job/" + work));
        fs::remove(Path("job/next.txt"));
        WriteFileBytes(archive, oldBytes);
        for (const auto &[name, bytes] : inputs)
            WriteInput(name, bytes);
    };
    auto prepareNext = [&] {
        for (const auto &[name, bytes] : inputs)
            fs::remove(Path(name));
        WriteInput("job/next.txt", Text("the next run's file"));
    };
    // Each run is a process of its own whose work files are numbered from
    // the first (pinned there: a fresh process would draw its own start),
    // so that every run names its files alike.  A traced child tells its
    // tracer when kqCloseArchive begins.
    auto updateBody = [&](bool traced) {
        workNameState = {.workCounter = 0, .started = true};
        kqSetThreads(threads);
        if (kqOpenArchive("job/data", 0) != KQ_OK) return 1;
        int failed = 0;
        for (const Request &r : update)
            failed |= Queue(r) != KQ_OK;
        failed |= kqProcessArchive() != KQ_OK;
        if (traced) raise(kCloseSignal);
        failed |= kqCloseArchive() != KQ_OK;
        return failed;
    };
    auto nextRun = [&] {
        return InChild([&] {
            workNameState = {.workCounter = 0, .started = true};
            return RunArchive("job/data", 0, next) == KQ_OK ? 0 : 1;
        });
    };

    // The two archives a kill may leave, and what the next run makes of
    // each, from runs that nothing disturbed.
    restore();
    const std::vector<Listed> oldListing = ListAndTest(archive);
    prepareNext();
    ASSERT_EQ(nextRun(), 0);
    const Bytes nextFromOld = ReadFileBytes(archive);
    ASSERT_EQ(NamesOf(ListAndTest(archive)),
              (Names{"next.txt", "a.txt", "b.bin", "e.zip", "gone.dat"}));
    restore();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(InChild([&] { return updateBody(false); }), 0);
    const auto duration = std::chrono::steady_clock::now() - start;
    const Bytes newBytes = ReadFileBytes(archive);
    const std::vector<Listed> newListing = ListAndTest(archive);
    ASSERT_EQ(NamesOf(newListing), (Names{"a.txt", "e.zip", "new.txt", "b.bin", "c.txt"}));
    ASSERT_GT(newBytes.size(), 2u << 20);
    prepareNext();
    ASSERT_EQ(nextRun(), 0);
    const Bytes nextFromNew = ReadFileBytes(archive);
    ASSERT_EQ(NamesOf(ListAndTest(archive)),
              (Names{"next.txt", "a.txt", "e.zip", "new.txt", "b.bin"}));
    for (const auto &listing : {oldListing, newListing})
        EXPECT_EQ(Tests(listing), std::vector<std::int16_t>(listing.size(), KQ_OK));

    // The moments: with tracing, every call of the close and the rest spread
    // evenly over the calls before it; without, times spread evenly over
    // the measured run and a little beyond it.
    constexpr int kMoments = 100;
    struct Moment {
        long call;
        bool afterClose;
    };
    std::vector<Moment> moments;
    bool traced = false;
#if defined(__linux__)
    {
        restore();
        Stopped whole;
        long calls = 0;
        long closeAt = -1;
        traced = RunTracedUntil(updateBody, 0, false, &whole, &calls, &closeAt);
        if (traced) {
            ASSERT_EQ(whole.exitCode, 0);
            ASSERT_GT(closeAt, 0);
            ASSERT_EQ(ReadFileBytes(archive), newBytes);
            long inClose = std::min<long>(calls - closeAt, kMoments / 4);
            for (long i = 0; i < kMoments - inClose; ++i)
                moments.push_back({1 + i * (closeAt - 1) / (kMoments - inClose), false});
            for (long i = 1; i <= inClose; ++i)
                moments.push_back({i * (calls - closeAt) / inClose, true});
            std::printf("traced: %ld system calls, %ld of them in the close\n", calls,
                        calls - closeAt);
        } else {
            std::printf("tracing refused (%d): moments by time\n", whole.exitCode);
        }
    }
#endif

    int sawOld = 0;
    int sawNew = 0;
    int sawStray = 0;
    int killedInClose = 0;
    for (int i = 0; i < kMoments; ++i) {
        SCOPED_TRACE("moment " + std::to_string(i));
        restore();
        Stopped stopped;
#if defined(__linux__)
        if (traced) {
            RunTracedUntil(updateBody, moments[i].call, moments[i].afterClose, &stopped);
        }
#endif
        if (!traced) {
            stopped =
                RunKilledAfter(updateBody, duration * i * 11 / (kMoments * 10), i + 1 == kMoments);
        }
        if (!stopped.killed) {
            EXPECT_EQ(stopped.exitCode, 0);
        }
        killedInClose += stopped.killed && stopped.inClose;

        const Bytes now = ReadFileBytes(archive);
        const std::vector<Listed> listing = ListAndTest(archive);
        const auto stray = WorkFilesIn(Path("job"));
        EXPECT_LE(stray.size(), 1u);
        const bool isNew = now == newBytes;
        if (isNew) {
            ++sawNew;
            EXPECT_EQ(listing, newListing);
            // The work file became the archive.
            EXPECT_TRUE(stray.empty());
        } else {
            ++sawOld;
            EXPECT_TRUE(now == oldBytes) << "neither the old nor the new archive";
            EXPECT_EQ(listing, oldListing);
        }
        Bytes strayBytes;
        if (!stray.empty()) {
            ++sawStray;
            strayBytes = ReadFileBytes(Path("job/" + stray[0]));
        }

        // The next run, in a fresh process: the leftover is neither taken for
        // a file to add nor in its way, and stays as it was.
        prepareNext();
        EXPECT_EQ(nextRun(), 0);
        EXPECT_TRUE(ReadFileBytes(archive) == (isNew ? nextFromNew : nextFromOld))
            << "the next run built " << ::testing::PrintToString(NamesOf(ListAndTest(archive)));
        EXPECT_EQ(WorkFilesIn(Path("job")), stray);
        if (!stray.empty()) {
            EXPECT_TRUE(ReadFileBytes(Path("job/" + stray[0])) == strayBytes);
        }
        if (HasFailure()) break;
    }
    std::printf(
        "%d moments: %d left the old archive (%d with a work file), %d the new; "
        "%d kills in the close\n",
        kMoments, sawOld, sawStray, sawNew, killedInClose);
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
    EXPECT_GT(sawStray, 0);
    if (traced) {
        EXPECT_GT(killedInClose, 0);
    }
#endif
}

}  // namespace
}  // namespace kq::test
