// parallel_extract_test.cpp -- extract-only runs decoded by workers: the same files, the same
// notifications
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/extract_workers.h"
#include "core/heap.h"
#include "core/host.h"
#include "member/member_codec.h"
#include "tests/archive/archive_fixture.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kWorkerCounts[] = {2, 3, 8};
// A Windows host cannot tell that a directory held open still stands at its
// name, so it holds none past its member, and workers write no file ahead.
#if defined(_WIN32)
constexpr bool kHostWritesAhead = false;
#else
constexpr bool kHostWritesAhead = true;
#endif
constexpr std::int32_t kOverwriteQuestion = -1;  // recorded beside the notifications

std::vector<HeardNote> heard;
std::size_t cancelAt = 0;              // the notification (1 = the first) that sets cancel, or 0
std::int16_t cancelValue = KQ_CANCEL;  // what it sets cancel to
std::int32_t answers = 0;              // the overwrite answers: 0 yes, 1 no, 2 yes and no in turn
std::uint32_t questions = 0;

void Record(const MemberBlock *block, std::int32_t code, std::uint32_t value) {
    heard.push_back(HeardFrom(block, code, value));
}

// What Listen does at the extraction questions: answers no to every one,
// or to every other one, and moves a directory away before a member.
std::int32_t vetoes = 0;  // 0 none, 1 all, 2 every other one
std::uint32_t asked = 0;
std::string moveBefore;  // the member at whose question out/tree/src moves away
bool putBack = false;    // and another out/tree/src is made in its place
// Gives the workers time at each question to write the members after it
// ahead, so that their writes, not the calling thread's, meet what a test
// puts in their way.
bool pauseAtQuestions = false;
std::uint32_t pauseOnce = ~0u;  // or only at this question (0: the first), for longer

std::int16_t KQ_API Listen(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    Record(block, code, value);
    if (heard.size() == cancelAt) block->cancel = cancelValue;
    if (code != KQ_NOTE_EXTRACT_ASK) return 0;
    std::string name = block->name;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!moveBefore.empty() && name.ends_with(moveBefore)) {
        fs::rename("out/tree/src", "moved");
        if (putBack) fs::create_directory("out/tree/src");
    }
    if (pauseAtQuestions || asked == pauseOnce)
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseAtQuestions ? 2 : 30));
    std::uint32_t question = asked++;
    return vetoes == 1 || (vetoes == 2 && question % 2 == 1) ? 1 : 0;
}

std::int16_t KQ_API Overwrite(MemberBlock *block, std::int32_t, std::uint32_t) {
    Record(block, kOverwriteQuestion, questions);
    std::uint32_t asked = questions++;
    if (answers == 0) return 1;
    if (answers == 1) return 0;
    return asked % 2 == 0 ? 1 : 0;
}

// Many small files (a few of them enciphered when the archive is), a large
// one whose progress spans many chunks, empty files, members that are
// stored (a name stored without trying, data that does not pack), and
// subdirectories.
void MakeTree(const std::string &root, std::uint32_t smallFiles) {
    fs::create_directories(root + "/src/deep");
    for (std::uint32_t i = 0; i < smallFiles; ++i) {
        std::string dir = i % 3 == 0 ? "/src/deep/" : i % 3 == 1 ? "/src/" : "/";
        WriteFileBytes(root + dir + "f" + std::to_string(i) + ".txt", TextData(1 + i * 37 % 9000));
    }
    WriteFileBytes(root + "/big.txt", TextData(700000));
    WriteFileBytes(root + "/src/noise.bin", RandomBytes(150000, 11));
    WriteFileBytes(root + "/src/deep/tiny.bin", RandomBytes(3, 12));
    WriteFileBytes(root + "/empty.txt", {});
    WriteFileBytes(root + "/src/empty2", {});
    WriteFileBytes(root + "/packed.ZIP", TextData(20000));
}

// The files below root with their bytes, permission bits and times.
struct TreeFile {
    Bytes first;
    unsigned second;
    std::int64_t time;
    bool operator==(const TreeFile &) const = default;
};
using Tree = std::map<std::string, TreeFile>;
Tree ReadTree(const std::string &root) {
    Tree tree;
    if (!fs::exists(root)) return tree;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).generic_string();
        auto perms = static_cast<unsigned>(entry.status().permissions());
        if (entry.is_directory()) {
            tree[name + "/"] = {{}, 0, 0};
        } else {
            host::FileStatus status;
            EXPECT_TRUE(host::GetFileStatus(entry.path().string().c_str(), &status));
            tree[name] = {ReadFileBytes(entry.path().string()), perms, status.writeTime};
        }
    }
    return tree;
}

// The names whose files differ between two trees, for a failure to show.
std::string TreeDifference(const Tree &a, const Tree &b) {
    std::string names;
    for (const auto &[name, file] : a) {
        auto other = b.find(name);
        if (other == b.end() || other->second != file) {
            names += " " + name;
            if (other != b.end())
                names += "(" + std::to_string(file.first.size()) + "/" +
                         std::to_string(other->second.first.size()) + " " +
                         std::to_string(file.second) + "/" + std::to_string(other->second.second) +
                         ")";
        }
    }
    for (const auto &[name, file] : b)
        if (a.count(name) == 0) names += " +" + name;
    return names;
}

struct Outcome {
    std::int16_t result;
    Tree tree;
    std::vector<HeardNote> notes;
};

// Extracts the archive data into out with threads workers; out holds what
// prepare left there before.
Outcome ExtractWith(std::int32_t threads, const std::string &out = "out") {
    EXPECT_EQ(kqSetThreads(threads), KQ_OK);
    heard.clear();
    questions = 0;
    asked = 0;
    Outcome outcome;
    outcome.result = RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES | KQ_ARCHIVE_EXTRACT_ONLY,
                                {Extract("*", out + "/")});
    kqSetThreads(1);
    outcome.tree = ReadTree(out);
    outcome.notes = heard;
    return outcome;
}

// A run with workers gave what the run without them gave.
void ExpectAsOneThread(const Outcome &many, const Outcome &one) {
    EXPECT_EQ(many.result, one.result);
    EXPECT_TRUE(many.tree == one.tree) << TreeDifference(one.tree, many.tree);
    EXPECT_EQ(many.notes, one.notes);
}

class ParallelExtract : public ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        kqRegisterFunction(KQ_CALLBACK_PROGRESS, Listen);
        cancelAt = 0;
        cancelValue = KQ_CANCEL;
        answers = 0;
        vetoes = 0;
        moveBefore.clear();
        putBack = false;
        pauseAtQuestions = false;
        pauseOnce = ~0u;
    }
    void TearDown() override {
        kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
        kqRegisterFunction(KQ_CALLBACK_OVERWRITE, nullptr);
        kqSetThreads(1);
        kqSetPassword("");
        ArchiveTest::TearDown();
    }
    // Archives the tree, enciphered under password unless it is empty.
    void MakeArchive(std::uint32_t smallFiles, const char *password) {
        MakeTree("tree", smallFiles);
        ASSERT_EQ(kqSetPassword(password), KQ_OK);
        kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
        ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Add(HostPath("tree/*"))}), KQ_OK);
        kqRegisterFunction(KQ_CALLBACK_PROGRESS, Listen);
    }
};

// Plain and enciphered archives, with and without a progress callback: every
// worker count writes the files and tells the notifications of a run
// without workers, and the workers did decode members.
TEST_F(ParallelExtract, TreesAndNotificationsMatchOneThread) {
    for (const char *password : {"", "secret"}) {
        SCOPED_TRACE(password);
        fs::remove_all("tree");
        fs::remove("data.arq");
        MakeArchive(150, password);
        for (bool progress : {true, false}) {
            SCOPED_TRACE(progress);
            kqRegisterFunction(KQ_CALLBACK_PROGRESS, progress ? Listen : nullptr);
            fs::remove_all("out");
            Outcome one = ExtractWith(1);
            ASSERT_EQ(one.result, KQ_OK);
            ASSERT_TRUE(ReadTree("out/tree") == ReadTree("tree"));
            if (progress) {
                ASSERT_GT(one.notes.size(), 300u);
            }
            std::uint64_t ahead = PreparedExpansionsWritten();
            std::uint64_t written = FilesWrittenAhead();
            for (std::int32_t threads : kWorkerCounts) {
                SCOPED_TRACE(threads);
                fs::remove_all("out");
                Outcome many = ExtractWith(threads);
                ExpectAsOneThread(many, one);
            }
            EXPECT_GT(PreparedExpansionsWritten(), ahead);
            if (kHostWritesAhead) {
                EXPECT_GT(FilesWrittenAhead(), written);
            }
        }
    }
}

// Members answered no at their question, and a directory moved away (or
// moved and made again) while files are written into it ahead: the files
// one thread leaves, with the same notifications, and no work file
// anywhere, the moved directory's included.
TEST_F(ParallelExtract, VetoesAndAMovedDirectoryLeaveTheFilesOfOneThread) {
    MakeArchive(90, "");
    struct Case {
        std::int32_t vetoes;
        const char *moveBefore;
        bool putBack;
    };
    for (const Case &c : {Case{1, "", false}, Case{2, "", false}, Case{0, "src/f22.txt", false},
                          Case{0, "src/f22.txt", true}, Case{2, "src/f46.txt", true}}) {
        SCOPED_TRACE(std::to_string(c.vetoes) + " " + c.moveBefore + " " +
                     std::to_string(c.putBack));
        vetoes = c.vetoes;
        moveBefore = c.moveBefore;
        putBack = c.putBack;
        // Files written ahead into the directory before it moves.
        pauseAtQuestions = !moveBefore.empty();
        fs::remove_all("out");
        fs::remove_all("moved");
        Outcome one = ExtractWith(1);
        ASSERT_EQ(one.result, KQ_OK);
        Tree oneMoved = ReadTree("moved");
        EXPECT_EQ(oneMoved.empty(), moveBefore.empty());
        for (std::int32_t threads : kWorkerCounts) {
            SCOPED_TRACE(threads);
            fs::remove_all("out");
            fs::remove_all("moved");
            Outcome many = ExtractWith(threads);
            EXPECT_EQ(many.result, one.result);
            EXPECT_TRUE(many.tree == one.tree) << TreeDifference(one.tree, many.tree);
            Tree manyMoved = ReadTree("moved");
            EXPECT_TRUE(manyMoved == oneMoved) << TreeDifference(oneMoved, manyMoved);
            EXPECT_EQ(many.notes, one.notes);
        }
    }
}

// Workers decode only what a request claims: one member taken from a large
// archive costs the decoding of that member, not of all the others.
TEST_F(ParallelExtract, OnlyClaimedMembersAreDecodedAhead) {
    MakeArchive(150, "");
    ASSERT_EQ(kqSetThreads(4), KQ_OK);
    std::uint64_t before = MembersReadAhead();
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES | KQ_ARCHIVE_EXTRACT_ONLY,
                         {Extract("f7.txt", "one/")}),
              KQ_OK);
    EXPECT_LE(MembersReadAhead() - before, 1u);
    EXPECT_EQ(ReadTree("one").size(), 3u);  // tree/, tree/src/ and the file
    EXPECT_TRUE(fs::exists("one/tree/src/f7.txt"));
    before = MembersReadAhead();
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES | KQ_ARCHIVE_EXTRACT_ONLY,
                         {Extract("*", "all/")}),
              KQ_OK);
    EXPECT_GT(MembersReadAhead() - before, 100u);
}

// The benchmark corpus, archived and extracted: every worker count leaves
// the files and tells the notifications of a run without workers.
TEST_F(ParallelExtract, TheCorpusComesOutAsWithoutWorkers) {
    KQ_SKIP_WITHOUT_CORPUS();
    ASSERT_GT(CopyCorpusTo("tree"), 0u);
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Add(HostPath("tree/*"))}), KQ_OK);
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, Listen);
    Outcome one = ExtractWith(1);
    ASSERT_EQ(one.result, KQ_OK);
    ASSERT_TRUE(ReadTree("out/tree") == ReadTree("tree"));
    for (std::int32_t threads : {2, 4}) {
        SCOPED_TRACE(threads);
        fs::remove_all("out");
        Outcome many = ExtractWith(threads);
        ExpectAsOneThread(many, one);
    }
}

// A password set wrong for the extraction: the enciphered members are
// refused in the same order, with the same notifications.
TEST_F(ParallelExtract, AWrongPasswordIsRefusedAsWithoutWorkers) {
    MakeArchive(40, "secret");
    ASSERT_EQ(kqSetPassword("other"), KQ_OK);
    Outcome one = ExtractWith(1);
    for (std::int32_t threads : kWorkerCounts) {
        SCOPED_TRACE(threads);
        fs::remove_all("out");
        Outcome many = ExtractWith(threads);
        ExpectAsOneThread(many, one);
    }
}

// Archives damaged at a sweep of places (stored bits, sizes, headers): the
// same result, files and notifications as without workers, the decoder's
// progress up to where it stops included.
TEST_F(ParallelExtract, DamageIsMetAsWithoutWorkers) {
    MakeArchive(20, "");
    const Bytes good = ReadFileBytes("data.arq");
    const std::size_t step = kSanitizedBuild ? good.size() / 17 : good.size() / 61;
    for (std::size_t at = 40; at < good.size(); at += step) {
        SCOPED_TRACE(at);
        Bytes damaged = good;
        for (std::size_t i = at; i < at + 3 && i < damaged.size(); ++i)
            damaged[i] ^= 0x5A;
        WriteFileBytes("data.arq", damaged);
        fs::remove_all("out");
        Outcome one = ExtractWith(1);
        for (std::int32_t threads : {2, 3}) {
            SCOPED_TRACE(threads);
            fs::remove_all("out");
            Outcome many = ExtractWith(threads);
            ExpectAsOneThread(many, one);
        }
    }
}

// Over files already there (some changed), the overwrite questions come in
// archive order before each member is written, and every way of answering
// them leaves the files that one thread leaves.
TEST_F(ParallelExtract, OverwriteAnswersGiveTheSameFiles) {
    MakeArchive(30, "");
    kqRegisterFunction(KQ_CALLBACK_OVERWRITE, Overwrite);
    for (std::int32_t policy : {0, 1, 2}) {
        SCOPED_TRACE(policy);
        answers = policy;
        auto prepare = [] {
            fs::remove_all("out");
            fs::create_directories("out");
            fs::copy("tree", "out/tree", fs::copy_options::recursive);
            WriteFileBytes("out/tree/big.txt", TextData(1000));
            WriteFileBytes("out/tree/src/f1.txt", Text("changed"));
            WriteFileBytes("out/tree/f2.txt", Text("changed too"));
            // One time for every file there (the archive's), so that the
            // files left alone compare alike whenever each run's copy was made.
            const fs::file_time_type time = fs::last_write_time("data.arq");
            for (const auto &entry : fs::recursive_directory_iterator("out"))
                if (entry.is_regular_file()) fs::last_write_time(entry.path(), time);
        };
        prepare();
        Outcome one = ExtractWith(1);
        ASSERT_EQ(one.result, KQ_OK);
        for (std::int32_t threads : kWorkerCounts) {
            SCOPED_TRACE(threads);
            prepare();
            Outcome many = ExtractWith(threads);
            ExpectAsOneThread(many, one);
        }
    }
}

// A cancel at any notification of the run: it stops where it would without
// workers, with the same result, files and notifications.
TEST_F(ParallelExtract, ACancelAtAnyNotificationEndsTheRunAsWithoutWorkers) {
    MakeArchive(12, "");
    Outcome whole = ExtractWith(1);
    ASSERT_EQ(whole.result, KQ_OK);
    const std::size_t stride = kSanitizedBuild ? 3 : 1;
    for (std::size_t at = 1; at <= whole.notes.size(); at += stride) {
        SCOPED_TRACE(at);
        cancelAt = at;
        fs::remove_all("out");
        Outcome one = ExtractWith(1);
        fs::remove_all("out");
        // The members after the first written ahead, so that a cancel can
        // meet their files.
        pauseOnce = 1;
        Outcome many = ExtractWith(3);
        pauseOnce = ~0u;
        EXPECT_EQ(many.result, one.result)
            << (at <= one.notes.size() ? one.notes[at - 1].code : 0) << " "
            << (at <= one.notes.size() ? one.notes[at - 1].name : "");
        EXPECT_TRUE(many.tree == one.tree) << TreeDifference(one.tree, many.tree);
        EXPECT_EQ(many.notes, one.notes);
        for (const auto &[name, file] : many.tree)
            EXPECT_TRUE(name.back() != '/' || WorkFilesIn("out/" + name).empty()) << name;
    }
}

// Files that the file-size limit does not let grow past room bytes, as a
// disk that fills would refuse them: a worker writing ahead meets the limit
// first, and its member must then fail as it fails without workers, with
// the same files left, the same notifications, no work file.
TEST_F(ParallelExtract, AFileSizeLimitFailsTheRunAsWithoutWorkers) {
#if defined(_WIN32)
    GTEST_SKIP() << "RLIMIT_FSIZE and fork() are POSIX only";
#else
    MakeArchive(40, "");
    pauseAtQuestions = true;
    // The notifications heard, folded into a few numbers the child can hand
    // back beside the result.
    auto run = [](std::int32_t threads) {
        return [threads] {
            Outcome outcome = ExtractWith(threads);
            std::uint32_t fold = 2166136261u;
            for (const HeardNote &h : outcome.notes) {
                for (std::uint32_t part :
                     {static_cast<std::uint32_t>(h.code), h.value, h.uncompressedSize, h.storedCrc})
                    fold = (fold ^ part) * 16777619u;
                for (char c : h.name)
                    fold = (fold ^ static_cast<unsigned char>(c)) * 16777619u;
            }
            return std::vector<std::int16_t>{
                outcome.result, static_cast<std::int16_t>(outcome.notes.size()),
                static_cast<std::int16_t>(fold & 0xFFFF), static_cast<std::int16_t>(fold >> 16)};
        };
    };
    std::set<std::int16_t> results;
    for (std::int64_t room : {0, 1, 2000, 4096, 8999, 150000, 699999, 700000}) {
        SCOPED_TRACE(room);
        fs::remove_all("out");
        std::vector<std::int16_t> one = InChildWithRoom(room, run(1));
        ASSERT_EQ(one.size(), 4u) << "the child did not finish";
        Tree oneTree = ReadTree("out");
        results.insert(one[0]);
        for (std::int32_t threads : {2, 8}) {
            SCOPED_TRACE(threads);
            fs::remove_all("out");
            std::vector<std::int16_t> many = InChildWithRoom(room, run(threads));
            EXPECT_EQ(many, one);
            Tree manyTree = ReadTree("out");
            EXPECT_TRUE(manyTree == oneTree) << TreeDifference(oneTree, manyTree);
        }
    }
    EXPECT_GT(results.size(), 1u);
#endif
}

// A cancel at a progress notification of a member whose file a worker
// wrote ahead: the member goes into a file of its own after all, and the run
// ends as it ends without workers.  A value other than KQ_CANCEL stops
// nothing: the member is then decoded on past the notifications heard and
// must come out whole.
TEST_F(ParallelExtract, ACancelInTheReplayOfAFileWrittenAheadEndsAsWithoutWorkers) {
    fs::create_directories("tree/wide");
    for (int i = 0; i < 6; ++i)
        WriteFileBytes("tree/wide/m" + std::to_string(i), TextData(40000 + 1000 * i));
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
    ASSERT_EQ(RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES, {Add(HostPath("tree/*"))}), KQ_OK);
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, Listen);
    Outcome whole = ExtractWith(1);
    ASSERT_EQ(whole.result, KQ_OK);
    std::uint64_t written = FilesWrittenAhead();
    std::size_t cancels = 0;
    for (std::size_t at = 1; at <= whole.notes.size() * 2; ++at) {
        const HeardNote &note = whole.notes[(at - 1) % whole.notes.size()];
        if (note.code != KQ_NOTE_EXPANDING) continue;
        SCOPED_TRACE(note.name + " " + std::to_string(note.value));
        ++cancels;
        cancelAt = (at - 1) % whole.notes.size() + 1;
        cancelValue = at <= whole.notes.size() ? KQ_CANCEL : 1;
        fs::remove_all("out");
        Outcome one = ExtractWith(1);
        fs::remove_all("out");
        pauseOnce = 1;
        Outcome many = ExtractWith(3);
        pauseOnce = ~0u;
        ExpectAsOneThread(many, one);
    }
    EXPECT_GT(cancels, 12u);
    if (kHostWritesAhead) {
        EXPECT_GT(FilesWrittenAhead(), written);
    }
}

// What a run that failed part way may leave: files extracted whole, none
// cut short, no temporary file.
void ExpectPartOf(const Tree &part, const Tree &whole) {
    for (const auto &[name, file] : part) {
        auto found = whole.find(name);
        ASSERT_TRUE(found != whole.end()) << name;
        EXPECT_TRUE(found->second == file) << name;
    }
}

// A refused allocation anywhere in a run with workers (the workers' own
// included): the run ends with a result that one thread also meets under a
// refused allocation, and leaves only whole files; a run that succeeds
// leaves the whole tree.
TEST_F(ParallelExtract, ARefusedAllocationAnywhereLeavesWholeFiles) {
    MakeArchive(20, "");
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
    Outcome good = ExtractWith(1);
    ASSERT_EQ(good.result, KQ_OK);
    HeapFaultGuard guard;
    std::set<std::int16_t> oneResults;
    for (std::int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        fs::remove_all("out");
        std::uint64_t start = heap_testing::Requests();
        ExtractWith(threads);
        std::uint64_t requests = heap_testing::Requests() - start;
        const std::uint64_t stride = kSanitizedBuild ? 7 : 1;
        for (std::uint64_t n = 1; n <= requests + 5; n += stride) {
            SCOPED_TRACE(n);
            fs::remove_all("out");
            std::uint64_t live = heap_testing::LiveBlocks();
            kqSetThreads(threads);
            heap_testing::RefuseNth(n);
            std::int16_t r = RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES | KQ_ARCHIVE_EXTRACT_ONLY,
                                        {Extract("*", "out/")});
            heap_testing::Reset();
            kqSetThreads(1);
            Tree after = ReadTree("out");
            if (threads == 1) oneResults.insert(r);
            if (threads != 1) {
                EXPECT_TRUE(oneResults.count(r) != 0) << r;
            }
            if (r == KQ_OK) {
                EXPECT_TRUE(after == good.tree);
            } else {
                ExpectPartOf(after, good.tree);
            }
            EXPECT_EQ(heap_testing::LiveBlocks(), live);
        }
    }
}

#if defined(KQ_HOST_READ_FAULTS)
// A read that fails anywhere, the reads ahead included: the same kinds of
// result as one thread meets, only whole files left.
TEST_F(ParallelExtract, AFailedReadAnywhereLeavesWholeFiles) {
    MakeArchive(20, "");
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
    Outcome good = ExtractWith(1);
    ASSERT_EQ(good.result, KQ_OK);
    std::set<std::int16_t> oneResults;
    for (std::int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        fs::remove_all("out");
        std::uint64_t start = host::host_testing::Reads();
        ExtractWith(threads);
        std::uint64_t reads = host::host_testing::Reads() - start;
        for (std::uint64_t n = 1; n <= reads + 3; ++n) {
            SCOPED_TRACE(n);
            fs::remove_all("out");
            kqSetThreads(threads);
            host::host_testing::FailNthRead(n);
            std::int16_t r = RunArchive("data", KQ_ARCHIVE_SUBDIRECTORIES | KQ_ARCHIVE_EXTRACT_ONLY,
                                        {Extract("*", "out/")});
            host::host_testing::FailNthRead(0);
            kqSetThreads(1);
            Tree after = ReadTree("out");
            if (threads == 1) oneResults.insert(r);
            if (threads != 1) {
                EXPECT_TRUE(oneResults.count(r) != 0) << r;
            }
            if (r == KQ_OK) {
                EXPECT_TRUE(after == good.tree);
            } else {
                ExpectPartOf(after, good.tree);
            }
        }
    }
}
#endif

}  // namespace
}  // namespace kq::test
