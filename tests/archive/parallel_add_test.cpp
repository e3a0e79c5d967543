// parallel_add_test.cpp -- additions compressed by workers: the same archive, the same
// notifications
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/add_workers.h"
#include "core/heap.h"
#include "core/host.h"
#include "member/member_codec.h"
#include "tests/archive/archive_fixture.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kWorkerCounts[] = {2, 3, 8};

// What the application sees of one notification: the code, the value, the
// block's name and the fields a progress display reads.
std::vector<HeardNote> heard;
std::size_t cancelAt = 0;  // the notification (1 = the first) that sets cancel, or 0

std::int16_t KQ_API Listen(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    heard.push_back(HeardFrom(block, code, value));
    if (heard.size() == cancelAt) block->cancel = KQ_CANCEL;
    return 0;
}

// A tree with what a parallel run must not get wrong: many small files, a
// few large ones (their progress notifications span window slides), empty
// files, files that do not pack and are stored after all, a name whose
// extension is stored without trying, and subdirectories.
void MakeTree(const std::string &root, std::uint32_t smallFiles) {
    fs::create_directories(root + "/src/deep");
    fs::create_directories(root + "/empty_dir");
    for (std::uint32_t i = 0; i < smallFiles; ++i) {
        std::string dir = i % 3 == 0 ? "/src/deep/" : i % 3 == 1 ? "/src/" : "/";
        WriteFileBytes(root + dir + "f" + std::to_string(i) + ".txt", TextData(1 + i * 37 % 3000));
    }
    WriteFileBytes(root + "/big.txt", TextData(700000));
    WriteFileBytes(root + "/src/noise.bin", RandomBytes(150000, 11));
    WriteFileBytes(root + "/src/deep/tiny.bin", RandomBytes(3, 12));
    WriteFileBytes(root + "/empty.txt", {});
    WriteFileBytes(root + "/src/empty2", {});
    WriteFileBytes(root + "/packed.ZIP", TextData(20000));
    WriteFileBytes(root + "/src/unpacked.zip", TextData(20000));
}

// A scratch bound of a few KiB per worker, for as long as the guard lives:
// members of some KiB are then spilled as large ones are, and the files
// beside them that do not fit are compressed on the calling thread.
constexpr std::uint64_t kSmallScratch = 16u << 10;
struct SmallScratch {
    explicit SmallScratch(bool on = true) {
        if (on) add_testing::SetScratch(kSmallScratch, kSmallScratch * 64);
    }
    ~SmallScratch() { add_testing::SetScratch(0, 0); }
    SmallScratch(const SmallScratch &) = delete;
    SmallScratch &operator=(const SmallScratch &) = delete;
};

// Files whose stored bytes outgrow a worker's share of the small bound
// but fit the bound while they are compressed, with any worker count.
void AddSpilledFiles(const std::string &root) {
    WriteFileBytes(root + "/spill1.bin", RandomBytes(9000, 21));
    WriteFileBytes(root + "/src/spill2.bin", RandomBytes(12000, 22));
    WriteFileBytes(root + "/src/deep/spill3.bin", RandomBytes(10500, 23));
}

struct Outcome {
    std::int16_t result;
    Bytes archive;
    std::vector<HeardNote> notes;
};

// One run that adds pattern (with subdirectories) to the archive data,
// with threads workers; before, when given, is the archive's earlier form.
Outcome RunWith(std::int32_t threads, const std::string &pattern, const Bytes &before = {},
                std::int32_t flags = 0) {
    fs::remove("data.arq");
    if (!before.empty()) WriteFileBytes("data.arq", before);
    EXPECT_EQ(kqSetThreads(threads), KQ_OK);
    heard.clear();
    Outcome out;
    out.result = RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES | flags, {Add(pattern)});
    out.archive = ReadFileBytes("data.arq");
    out.notes = heard;
    kqSetThreads(1);
    return out;
}

class ParallelAdd : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        kqRegisterFunction(KQ_CALLBACK_PROGRESS, Listen);
        cancelAt = 0;
    }
    void TearDown() override {
        kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
        kqSetThreads(1);
        kqSetPassword("");
        ArchiveTest::TearDown();
    }
};

TEST_F(ParallelAdd, SettingIsCheckedAndOneMeansNoWorkers) {
    EXPECT_EQ(kqSetThreads(-1), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqSetThreads(KQ_MAX_THREADS + 1), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqSetThreads(0), KQ_OK);
    EXPECT_EQ(kqSetThreads(KQ_MAX_THREADS), KQ_OK);
    EXPECT_EQ(kqSetThreads(1), KQ_OK);
}

// New archives and replacements, plain and enciphered, and a pattern that
// takes in the archive and its work file (which a run never adds): every
// worker count writes the bytes and tells the notifications of a run without
// workers.
TEST_F(ParallelAdd, ArchivesAndNotificationsMatchOneThread) {
    MakeTree("tree", 150);
    struct Case {
        const char *what;
        const char *password;
        bool replace;  // over an archive that holds the tree already, some files changed
        const char *pattern;
    };
    const Case cases[] = {
        {"new archive", "", false, "tree/*"},
        {"enciphered", "secret", false, "tree/*"},
        {"replacing", "", true, "tree/*"},
        {"the archive's own directory", "", true, "*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(kqSetPassword(c.password), KQ_OK);
        const std::string pattern = HostPath(c.pattern);
        Bytes before;
        if (c.replace) {
            before = RunWith(1, pattern).archive;
            WriteFileBytes("tree/f7.txt", TextData(5000));
            WriteFileBytes("tree/src/new.txt", TextData(900));
        }
        Outcome one = RunWith(1, pattern, before);
        ASSERT_EQ(one.result, KQ_OK);
        ASSERT_GT(one.notes.size(), 300u);
        // Workers make members ahead; the calling thread takes up those
        // that no worker had begun when their turn came, how many depends
        // on the machine's load, but not none of them in all these runs.
        std::uint64_t ahead = PreparedMembersWritten();
        for (std::int32_t threads : kWorkerCounts) {
            SCOPED_TRACE(threads);
            Outcome many = RunWith(threads, pattern, before);
            EXPECT_EQ(many.result, KQ_OK);
            EXPECT_TRUE(many.archive == one.archive);
            EXPECT_EQ(many.notes, one.notes);
        }
        EXPECT_GT(PreparedMembersWritten(), ahead);
    }
}

// A cancel at any notification of the run: it stops where it would without
// workers, with the same result, archive and notifications after it, in a
// run that keeps what was added before the cancel and in one that discards
// it.
TEST_F(ParallelAdd, ACancelAtAnyNotificationEndsTheRunAsWithoutWorkers) {
    MakeTree("tree", 12);
    WriteRawArchive("data.arq", {{"old.txt", Text("kept")}});
    const Bytes before = ReadFileBytes("data.arq");
    for (std::int32_t flags : {0, KQ_ARCHIVE_DISCARD_ON_CANCEL}) {
        SCOPED_TRACE(flags);
        cancelAt = 0;
        Outcome whole = RunWith(1, HostPath("tree/*"), before, flags);
        ASSERT_EQ(whole.result, KQ_OK);
        const std::size_t stride = kSanitizedBuild ? 3 : 1;
        for (std::size_t at = 1; at <= whole.notes.size(); at += stride) {
            SCOPED_TRACE(at);
            cancelAt = at;
            Outcome one = RunWith(1, HostPath("tree/*"), before, flags);
            Outcome many = RunWith(3, HostPath("tree/*"), before, flags);
            EXPECT_EQ(many.result, one.result);
            EXPECT_TRUE(many.archive == one.archive);
            EXPECT_EQ(many.notes, one.notes);
            EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
        }
    }
}

// A refused allocation anywhere in a run with workers (the workers' own
// included) either leaves the archive as it was or completes it: with the
// same members, in the same order, byte for byte the same unless the
// calling thread itself had to make do with a smaller item buffer, which
// changes the blocks but not what they hold.  Members kept in memory and
// members spilled.
TEST_F(ParallelAdd, ARefusedAllocationAnywhereLeavesAllOrNothing) {
    MakeTree("tree", 20);
    AddSpilledFiles("tree");
    WriteRawArchive("data.arq", {{"old.txt", Text("kept")}});
    Bytes before = ReadFileBytes("data.arq");
    Outcome good = RunWith(1, HostPath("tree/*"), before);
    ASSERT_EQ(good.result, KQ_OK);
    WriteFileBytes("good.arq", good.archive);
    const std::vector<Member> members = ReadMembers("good.arq", "scratch");
    for (bool spilling : {false, true}) {
        SCOPED_TRACE(spilling ? "spilling" : "in memory");
        SmallScratch small(spilling);
        HeapFaultGuard guard;
        std::uint64_t start = heap_testing::Requests();
        RunWith(3, HostPath("tree/*"), before);
        std::uint64_t requests = heap_testing::Requests() - start;
        const std::uint64_t stride = kSanitizedBuild ? 7 : 1;
        for (std::uint64_t n = 1; n <= requests + 5; n += stride) {
            SCOPED_TRACE(n);
            std::uint64_t live = heap_testing::LiveBlocks();
            WriteFileBytes("data.arq", before);
            kqSetThreads(3);
            heap_testing::RefuseNth(n);
            std::int16_t r =
                RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Add(HostPath("tree/*"))});
            heap_testing::Reset();
            kqSetThreads(1);
            Bytes after = ReadFileBytes("data.arq");
            if (r == KQ_OK) {
                EXPECT_EQ(ReadMembers("data.arq", "scratch"), members);
            } else {
                EXPECT_TRUE(after == before) << r;
            }
            EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
            EXPECT_EQ(heap_testing::LiveBlocks(), live);
        }
    }
}

#if defined(KQ_HOST_READ_FAULTS)
// A read that fails anywhere, the workers' reads of the files and the
// calling thread's reads of spill files included.
TEST_F(ParallelAdd, AFailedReadAnywhereLeavesAllOrNothing) {
    MakeTree("tree", 20);
    AddSpilledFiles("tree");
    WriteRawArchive("data.arq", {{"old.txt", Text("kept")}});
    Bytes before = ReadFileBytes("data.arq");
    Outcome good = RunWith(1, HostPath("tree/*"), before);
    ASSERT_EQ(good.result, KQ_OK);
    for (bool spilling : {false, true}) {
        SCOPED_TRACE(spilling ? "spilling" : "in memory");
        SmallScratch small(spilling);
        std::uint64_t start = host::host_testing::Reads();
        RunWith(3, HostPath("tree/*"), before);
        std::uint64_t reads = host::host_testing::Reads() - start;
        for (std::uint64_t n = 1; n <= reads + 3; ++n) {
            SCOPED_TRACE(n);
            WriteFileBytes("data.arq", before);
            kqSetThreads(3);
            host::host_testing::FailNthRead(n);
            std::int16_t r =
                RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Add(HostPath("tree/*"))});
            host::host_testing::FailNthRead(0);
            kqSetThreads(1);
            Bytes after = ReadFileBytes("data.arq");
            if (r == KQ_OK) {
                EXPECT_TRUE(after == good.archive);
            } else {
                EXPECT_TRUE(after == before) << r;
            }
            EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
        }
    }
}
#endif

// The disk fills at a sweep of sizes while workers compress (and write
// spill files, each as limited as the work file): the run fails and keeps
// the archive, or completes it, as without them.
TEST_F(ParallelAdd, ADiskThatFillsLeavesAllOrNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "RLIMIT_FSIZE and fork() are POSIX only";
#else
    MakeTree("tree", 20);
    AddSpilledFiles("tree");
    WriteRawArchive("data.arq", {{"old.txt", Text("kept")}});
    Bytes before = ReadFileBytes("data.arq");
    Outcome good = RunWith(1, HostPath("tree/*"), before);
    ASSERT_EQ(good.result, KQ_OK);
    for (bool spilling : {false, true}) {
        SCOPED_TRACE(spilling ? "spilling" : "in memory");
        SmallScratch small(spilling);
        const std::int64_t step = kSanitizedBuild ? 40000 : spilling ? 3001 : 9973;
        for (std::int64_t room = 0; room < static_cast<std::int64_t>(good.archive.size()) + step;
             room += step) {
            SCOPED_TRACE(room);
            WriteFileBytes("data.arq", before);
            pid_t pid = fork();
            if (pid == 0) {
                signal(SIGXFSZ, SIG_IGN);
                rlimit rl{static_cast<rlim_t>(room), static_cast<rlim_t>(room)};
                if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(99);
                kqSetThreads(3);
                _exit(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Add(HostPath("tree/*"))}) ==
                              KQ_OK
                          ? 0
                          : 1);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_NE(WEXITSTATUS(status), 99);
            Bytes after = ReadFileBytes("data.arq");
            if (WEXITSTATUS(status) == 0) {
                EXPECT_TRUE(after == good.archive);
            } else {
                EXPECT_TRUE(after == before);
            }
            EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
        }
    }
#endif
}

// Members spilled to files beside the work file while they wait: the same
// archive and notifications, plain and enciphered, and a cancel at a sweep
// of notifications as without workers; no spill file is left behind.
TEST_F(ParallelAdd, SpilledMembersMatchOneThread) {
    MakeTree("tree", 30);
    AddSpilledFiles("tree");
    SmallScratch small;
    for (const char *password : {"", "secret"}) {
        SCOPED_TRACE(password);
        ASSERT_EQ(kqSetPassword(password), KQ_OK);
        Outcome one = RunWith(1, HostPath("tree/*"));
        ASSERT_EQ(one.result, KQ_OK);
        std::uint64_t spilled = SpilledMembers();
        for (std::int32_t threads : kWorkerCounts) {
            SCOPED_TRACE(threads);
            Outcome many = RunWith(threads, HostPath("tree/*"));
            EXPECT_EQ(many.result, KQ_OK);
            EXPECT_TRUE(many.archive == one.archive);
            EXPECT_EQ(many.notes, one.notes);
            EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
        }
        EXPECT_GT(SpilledMembers(), spilled);
    }
    ASSERT_EQ(kqSetPassword(""), KQ_OK);
    WriteRawArchive("data.arq", {{"old.txt", Text("kept")}});
    const Bytes before = ReadFileBytes("data.arq");
    cancelAt = 0;
    const std::size_t notes = RunWith(1, HostPath("tree/*"), before).notes.size();
    const std::size_t stride = kSanitizedBuild ? 23 : 5;
    for (std::size_t at = 1; at <= notes; at += stride) {
        SCOPED_TRACE(at);
        cancelAt = at;
        Outcome one = RunWith(1, HostPath("tree/*"), before);
        Outcome many = RunWith(3, HostPath("tree/*"), before);
        EXPECT_EQ(many.result, one.result);
        EXPECT_TRUE(many.archive == one.archive);
        EXPECT_EQ(many.notes, one.notes);
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    }
}

// A spill that fails once written (a disk that filled under it) is
// removed, and the calling thread compresses the file: the run's archive
// and notifications are those of a run without workers.
TEST_F(ParallelAdd, AFailedSpillLeavesTheFileToTheCallingThread) {
    MakeTree("tree", 10);
    AddSpilledFiles("tree");
    SmallScratch small;
    Outcome one = RunWith(1, HostPath("tree/*"));
    ASSERT_EQ(one.result, KQ_OK);
    // How many members spill depends on how far the workers get ahead of
    // the calling thread (one it waits for already is not spilled).
    std::uint64_t spills = 0;
    for (int run = 0; run < 5 && spills == 0; ++run) {
        std::uint64_t before = SpilledMembers();
        RunWith(3, HostPath("tree/*"));
        spills = SpilledMembers() - before;
    }
    ASSERT_GT(spills, 0u);
    for (std::uint64_t n = 1; n <= spills + 1; ++n) {
        SCOPED_TRACE(n);
        add_testing::FailNthSpill(n);
        Outcome many = RunWith(3, HostPath("tree/*"));
        add_testing::FailNthSpill(0);
        EXPECT_EQ(many.result, KQ_OK);
        EXPECT_TRUE(many.archive == one.archive);
        EXPECT_EQ(many.notes, one.notes);
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    }
}

// The corpus, where present (its files as SHA256SUMS lists them): the same
// archive and notifications from every worker count.
TEST_F(ParallelAdd, CorpusArchivesMatchOneThread) {
    KQ_SKIP_WITHOUT_CORPUS();
    ASSERT_GT(CopyCorpusTo("corpus"), 0u);
    Outcome one = RunWith(1, HostPath("corpus/*"));
    ASSERT_EQ(one.result, KQ_OK);
    for (std::int32_t threads : {2, 4}) {
        SCOPED_TRACE(threads);
        Outcome many = RunWith(threads, HostPath("corpus/*"));
        EXPECT_EQ(many.result, KQ_OK);
        EXPECT_TRUE(many.archive == one.archive);
        EXPECT_EQ(many.notes, one.notes);
    }
}

}  // namespace
}  // namespace kq::test
