// concurrency_posix_test.cpp -- archives shared with other processes: the update lock, the
// check at commit, work names, a cancel that discards, and the archive's own modes and links
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_guard.h"
#include "archive/archive_state.h"
#include "core/library_state.h"
#include "kq.h"
#include "tests/archive/archive_fixture.h"
#include "util/paths.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts body in a child process of its own: a fresh library state, and
// its own work-name start, as a separate program would have.
pid_t Spawn(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) {
        workNameState = {};
        kqInit();
        _exit(body());
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return ExitCodeOf(status);
}

std::set<std::string> MemberSet(const std::string &archive) {
    Names names = ListMembers(archive);
    return {names.begin(), names.end()};
}

// The archive is sound: every member expands, and each holds its own name
// as its text (how the tests below write their files).
void ExpectSound(const std::string &archive, const std::string &scratch) {
    for (const auto &[name, bytes] : ReadMembers(archive, scratch)) {
        ASSERT_NE(name[0], '!') << name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), name);
    }
}

class Sharing : public ArchiveTest {};

// N processes update one archive, 50 rounds each, adding and deleting their
// own members.  Every update a process was told succeeded is in the final
// archive; every one it was told failed left no trace; the archive is
// sound and no work file is left.
TEST_F(Sharing, ConcurrentUpdatersLoseNothing) {
    constexpr int kRounds = 50;
    for (int processes : {2, 4, 8}) {
        SCOPED_TRACE(std::to_string(processes) + " processes");
        fs::remove(Path("shared.arq"));
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p) {
            children.push_back(Spawn([&, p] {
                std::ofstream log(Path("log" + std::to_string(p)));
                std::string source = "src" + std::to_string(p);
                fs::create_directories(Path(source));
                for (int round = 0; round < kRounds; ++round) {
                    // Every third round deletes the member added two rounds before.
                    bool deleting = round % 3 == 2;
                    std::string name = "p" + std::to_string(p) + "_" +
                                       std::to_string(deleting ? round - 2 : round) + ".txt";
                    std::int16_t r;
                    if (deleting) {
                        r = RunArchive("shared", 0, {Delete(name)});
                    } else {
                        WriteFileText(Path(source + "/" + name), name);
                        r = RunArchive("shared", 0, {Add(source + "/" + name)});
                    }
                    log << (deleting ? "d " : "a ") << name << " " << r << "\n";
                }
                return 0;
            }));
        }
        for (pid_t child : children)
            ASSERT_EQ(Wait(child), 0);

        std::set<std::string> expected;
        int failures = 0;
        for (int p = 0; p < processes; ++p) {
            std::ifstream log(Path("log" + std::to_string(p)));
            std::string kind, name;
            int result = 0;
            int lines = 0;
            while (log >> kind >> name >> result) {
                ++lines;
                if (result != KQ_OK) {
                    // The only failure another updater may cause, and it says so.
                    EXPECT_EQ(result, KQ_ERR_ARCHIVE_IN_USE) << name;
                    ++failures;
                    continue;
                }
                if (kind == "a") expected.insert(name);
                if (kind == "d") expected.erase(name);
            }
            EXPECT_EQ(lines, kRounds);
        }
        EXPECT_EQ(MemberSet(Path("shared.arq")), expected) << failures << " failures";
        ExpectSound(Path("shared.arq"), Path("scratch"));
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    }
}

// Two archives updated side by side in one directory by processes whose
// work names start at the same number: each run's names collide with the
// other's all the time, and no run fails or removes the other's file.
TEST_F(Sharing, TwoArchivesSideBySideNeverFail) {
    constexpr int kRounds = 300;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        children.push_back(Spawn([&, p] {
            workNameState = {.workCounter = 0, .started = true};
            std::string archive = "side" + std::to_string(p);
            std::string source = "in" + std::to_string(p);
            fs::create_directories(Path(source));
            int failed = 0;
            for (int round = 0; round < kRounds; ++round) {
                std::string name = "f" + std::to_string(round % 20) + ".txt";
                WriteFileText(Path(source + "/" + name), name);
                if (RunArchive(archive, 0, {Add(source + "/" + name)}) != KQ_OK) ++failed;
            }
            return failed > 100 ? 100 : failed;
        }));
    }
    for (pid_t child : children)
        EXPECT_EQ(Wait(child), 0);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(MemberSet(Path("side" + std::to_string(p) + ".arq")).size(), 20u);
        ExpectSound(Path("side" + std::to_string(p) + ".arq"), Path("scratch"));
    }
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
}

// A process that holds the archive open for an update, until told to go on.
struct Holder {
    pid_t pid = -1;
    int go[2] = {-1, -1};
    void Start(const std::string &archive) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        pid = Spawn([&] {
            char c = 0;
            int opened = kqOpenArchive(archive.c_str(), 0);
            ssize_t written = write(ready[1], "r", 1);
            ssize_t got = read(go[0], &c, 1);
            (void)written;
            (void)got;
            kqCloseArchive();
            return opened == KQ_OK ? 0 : 1;
        });
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        close(ready[1]);
    }
    int Release() {
        ssize_t written = write(go[1], "g", 1);
        (void)written;
        close(go[0]);
        close(go[1]);
        return Wait(pid);
    }
};

std::vector<std::uint32_t> busyNotes;
int cancelAtBusyNote = -1;
std::int16_t KQ_API OnBusy(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    if (code != KQ_NOTE_ARCHIVE_BUSY) return 0;
    busyNotes.push_back(value);
    if (static_cast<int>(busyNotes.size()) == cancelAtBusyNote) block->cancel = KQ_CANCEL;
    return 0;
}

// While another process holds the archive for an update, a second update
// waits, telling the application how long it has waited, and gives up
// after the limit (or at once when the application cancels) with a result
// of its own; the archive is untouched.  A reader does not wait.
TEST_F(Sharing, ASecondUpdaterWaitsThenFailsAndChangesNothing) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a.txt")}});
    WriteFileText(Path("b.txt"), "b.txt");
    const Bytes before = ReadFileBytes(Path("data.arq"));
    Holder holder;
    holder.Start("data");

    archive_testing::SetLockWaitLimit(300);
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, OnBusy);
    busyNotes.clear();
    cancelAtBusyNote = -1;
    EXPECT_EQ(kqOpenArchive("data", 0), KQ_ERR_ARCHIVE_IN_USE);
    ASSERT_GT(busyNotes.size(), 2u);
    EXPECT_EQ(busyNotes.front(), 0u);
    EXPECT_GE(busyNotes.back(), 200u);
    busyNotes.clear();
    cancelAtBusyNote = 2;
    EXPECT_EQ(kqOpenArchive("data", 0), KQ_ERR_CANCELLED);
    EXPECT_EQ(busyNotes.size(), 2u);
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
    EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);

    EXPECT_EQ(RunArchive("data", KQ_ARCHIVE_EXTRACT_ONLY, {Extract("a.txt", "out")}), KQ_OK);
    EXPECT_EQ(ReadFileText(Path("out/a.txt")), "a.txt");

    // Once the holder is done, the update goes through.
    EXPECT_EQ(holder.Release(), 0);
    EXPECT_EQ(RunArchive("data", 0, {Add("b.txt")}), KQ_OK);
    EXPECT_EQ(MemberSet(Path("data.arq")), (std::set<std::string>{"a.txt", "b.txt"}));
    archive_testing::SetLockWaitLimit(0);
}

// A waiting update that gets the lock after the holder replaced the
// archive works on the new archive, not on the one it first opened.
TEST_F(Sharing, AnUpdateThatWaitedWorksOnTheArchiveItFindsThen) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a.txt")}});
    WriteFileText(Path("b.txt"), "b.txt");
    WriteFileText(Path("c.txt"), "c.txt");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t first = Spawn([&] {
        char c = 0;
        if (kqOpenArchive("data", 0) != KQ_OK || kqAdd("b.txt") != KQ_OK) return 1;
        ssize_t written = write(ready[1], "r", 1);
        ssize_t got = read(go[0], &c, 1);
        (void)written;
        (void)got;
        if (kqProcessArchive() != KQ_OK) return 2;
        return kqCloseArchive() == KQ_OK ? 0 : 3;
    });
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    pid_t second = Spawn([&] { return RunArchive("data", 0, {Add("c.txt")}) == KQ_OK ? 0 : 1; });
    usleep(100000);  // the second is waiting by now (or about to)
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(Wait(first), 0);
    EXPECT_EQ(Wait(second), 0);
    EXPECT_EQ(MemberSet(Path("data.arq")), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
}

// An archive changed behind the lock (by a program that takes none) is not
// overwritten at commit: the run says so and discards its work file.
TEST_F(Sharing, AnArchiveChangedSinceItWasOpenedIsNotOverwritten) {
    WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a.txt")}});
    WriteFileText(Path("b.txt"), "b.txt");
    struct Case {
        const char *what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"replaced by a rename",
         [&] {
             WriteRawArchive(Path("other.arq"), {{"x.txt", Text("x.txt")}});
             fs::rename(Path("other.arq"), Path("data.arq"));
         }},
        {"written in place",
         [&] { std::ofstream(Path("data.arq"), std::ios::app | std::ios::binary) << "more"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(kqOpenArchive("data", 0), KQ_OK);
        ASSERT_EQ(kqAdd("b.txt"), KQ_OK);
        ASSERT_EQ(kqProcessArchive(), KQ_OK);
        c.change();
        const Bytes changed = ReadFileBytes(Path("data.arq"));
        EXPECT_EQ(kqCloseArchive(), KQ_ERR_ARCHIVE_IN_USE);
        EXPECT_EQ(ReadFileBytes(Path("data.arq")), changed);
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
        WriteRawArchive(Path("data.arq"), {{"a.txt", Text("a.txt")}});
    }
}

// A new archive that a run created is removed when nothing was kept in it,
// but not a file that has taken its name since (another process's archive).
TEST_F(Sharing, ARunRemovesOnlyTheNewArchiveItMade) {
    // A new archive that this open created is removed when nothing was kept,
    // unless another file has taken its name since.
    ASSERT_EQ(kqOpenArchive("fresh", 0), KQ_OK);
    fs::remove(Path("fresh.arq"));
    WriteFileText(Path("fresh.arq"), "");
    ASSERT_EQ(kqCloseArchive(), KQ_OK);
    EXPECT_TRUE(fs::exists(Path("fresh.arq")));
    fs::remove(Path("fresh.arq"));
    ASSERT_EQ(kqOpenArchive("fresh", 0), KQ_OK);
    ASSERT_EQ(kqCloseArchive(), KQ_OK);
    EXPECT_FALSE(fs::exists(Path("fresh.arq")));
}

// ---- a cancel that discards --------------------------------------------------

int cancelAtCode = 0;
int cancelAtCount = 1;
int seenCount = 0;
std::int16_t KQ_API CancelAt(MemberBlock *block, std::int32_t code, std::uint32_t) {
    if (code == cancelAtCode && ++seenCount == cancelAtCount) block->cancel = KQ_CANCEL;
    return 0;
}

// Under KQ_ARCHIVE_DISCARD_ON_CANCEL a cancel at any notification of the
// run, in either pass, leaves the archive byte for byte as it was (a new
// one is not left behind), and the run says KQ_ERR_CANCELLED.
TEST_F(Sharing, ADiscardingCancelLeavesTheArchiveAsItWasWhateverThePass) {
    fs::create_directories(Path("in"));
    WriteFileText(Path("in/a.txt"), "a.txt");
    WriteFileText(Path("in/b.txt"), "b.txt");
    WriteFileText(Path("in/c.txt"), "c.txt");
    struct Case {
        const char *what;
        int code;
        int count;
        bool existing;
        std::vector<Request> requests;
    };
    // Every old member replaced: the member pass has nothing to copy, so a
    // cancel there is the last chance; keep.txt makes a copy notification.
    const std::vector<Case> cases = {
        {"first replacement", KQ_NOTE_REPLACING, 1, true, {Add("in/*.txt")}},
        {"second addition", KQ_NOTE_COMPRESSED, 1, true, {Add("in/*.txt")}},
        {"add request done", KQ_NOTE_ADD_DONE, 1, true, {Add("in/*.txt")}},
        {"copying an old member", KQ_NOTE_COPYING, 2, true, {Add("in/a.txt")}},
        {"deleting", KQ_NOTE_DELETED, 1, true, {Delete("keep.txt")}},
        {"the run's end", KQ_NOTE_RUN_END, 1, true, {Add("in/*.txt")}},
        {"new archive", KQ_NOTE_COMPRESSED, 2, false, {Add("in/*.txt")}},
    };
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, CancelAt);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Path("data.arq"));
        if (c.existing)
            WriteRawArchive(Path("data.arq"), {{"a.txt", Text("old a")},
                                               {"b.txt", Text("old b")},
                                               {"keep.txt", Text("keep.txt")},
                                               {"c.txt", Text("old c")}});
        const Bytes before = c.existing ? ReadFileBytes(Path("data.arq")) : Bytes{};
        cancelAtCode = c.code;
        cancelAtCount = c.count;
        seenCount = 0;
        EXPECT_EQ(RunArchive("data", KQ_ARCHIVE_DISCARD_ON_CANCEL, c.requests), KQ_ERR_CANCELLED);
        EXPECT_GE(seenCount, c.count);
        if (c.existing) {
            EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
        } else {
            EXPECT_FALSE(fs::exists(Path("data.arq")));
        }
        EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    }
    // A cancel at the finder's own notification is seen in every run, not
    // only the first of the process: the finder's block starts each walk
    // without the cancel an earlier run left in it.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("finder notification, run " + std::to_string(run));
        WriteRawArchive(Path("data.arq"), {{"keep.txt", Text("keep.txt")}});
        const Bytes before = ReadFileBytes(Path("data.arq"));
        cancelAtCode = KQ_NOTE_DIRECTORY;
        cancelAtCount = 1;
        seenCount = 0;
        EXPECT_EQ(RunArchive("data", KQ_ARCHIVE_DISCARD_ON_CANCEL | KQ_ARCHIVE_SUBDIRECTORIES,
                             {Add("in/*.txt")}),
                  KQ_ERR_CANCELLED);
        EXPECT_EQ(seenCount, 1);
        EXPECT_EQ(ReadFileBytes(Path("data.arq")), before);
    }
    // Without the flag the documented rule holds: the files added before a
    // cancel during the additions are kept.
    WriteRawArchive(Path("data.arq"), {{"keep.txt", Text("keep.txt")}});
    cancelAtCode = KQ_NOTE_COMPRESSED;
    cancelAtCount = 1;
    seenCount = 0;
    EXPECT_EQ(RunArchive("data", 0, {Add("in/*.txt")}), KQ_OK);
    EXPECT_EQ(MemberSet(Path("data.arq")), (std::set<std::string>{"a.txt", "keep.txt"}));
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
}

// ---- the archive's own modes and links -----------------------------------------

mode_t ModeOf(const std::string &path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

mode_t workModeDuringRun = 0;
std::int16_t KQ_API WatchWorkFile(MemberBlock *, std::int32_t code, std::uint32_t) {
    if (code == KQ_NOTE_COMPRESSING && archiveState.workName != nullptr)
        workModeDuringRun = ModeOf(archiveState.workName);
    return 0;
}

// An updated archive keeps its permission bits, and its work file never has
// wider ones; as root, the archive also keeps its owner and group.
TEST_F(Sharing, AnUpdatedArchiveKeepsItsModeAndOwner) {
    WriteRawArchive(Path("private.arq"), {{"a.txt", Text("a.txt")}});
    WriteFileText(Path("b.txt"), "b.txt");
    ASSERT_EQ(chmod(Path("private.arq").c_str(), 0600), 0);
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(Path("private.arq").c_str(), 4321, 8765), 0);
    }
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, WatchWorkFile);
    mode_t mask = umask(0);  // the widest new files there are
    EXPECT_EQ(RunArchive("private", 0, {Add("b.txt")}), KQ_OK);
    umask(mask);
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
    EXPECT_EQ(workModeDuringRun, 0600u);
    EXPECT_EQ(ModeOf(Path("private.arq")), 0600u);
    EXPECT_EQ(MemberSet(Path("private.arq")), (std::set<std::string>{"a.txt", "b.txt"}));
    if (root) {
        struct stat info {};
        ASSERT_EQ(stat(Path("private.arq").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 8765u);
    }
    ASSERT_EQ(chmod(Path("private.arq").c_str(), 0640), 0);
    EXPECT_EQ(RunArchive("private", 0, {Delete("a.txt")}), KQ_OK);
    EXPECT_EQ(ModeOf(Path("private.arq")), 0640u);
}

// An archive named through a symbolic link: the file it leads to is
// updated, the link stays a link, and neither the link nor the file nor a
// hard link to it in the tree being added is stored in the archive.
TEST_F(Sharing, AnArchiveReachedThroughALinkIsUpdatedInPlaceAndNeverAddsItself) {
    fs::create_directories(Path("real"));
    fs::create_directories(Path("tree"));
    WriteRawArchive(Path("real/data.arq"), {{"a.txt", Text("a.txt")}});
    fs::create_symlink("real/data.arq", Path("data.arq"));
    fs::create_hard_link(Path("real/data.arq"), Path("tree/copy.arq"));
    WriteFileText(Path("tree/b.txt"), "b.txt");
    WriteFileText(Path("real/c.txt"), "c.txt");

    EXPECT_EQ(RunArchive("data", 0, {Add("tree/*"), Add("real/*")}), KQ_OK);
    EXPECT_TRUE(fs::is_symlink(Path("data.arq")));
    EXPECT_EQ(fs::read_symlink(Path("data.arq")), "real/data.arq");
    EXPECT_EQ(MemberSet(Path("real/data.arq")), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(WorkFilesIn(Path("real")).empty());
    EXPECT_TRUE(WorkFilesIn(dir.path()).empty());
    ExpectSound(Path("real/data.arq"), Path("scratch"));

    // The hard link is still the old archive: the update replaced the name.
    EXPECT_EQ(MemberSet(Path("tree/copy.arq")), (std::set<std::string>{"a.txt"}));
    // Named by the hard link itself, the archive does not add itself either.
    EXPECT_EQ(RunArchive("tree/copy", 0, {Add("tree/*")}), KQ_OK);
    EXPECT_EQ(MemberSet(Path("tree/copy.arq")), (std::set<std::string>{"a.txt", "b.txt"}));
}

// ---- modes and numbers of extracted files ---------------------------------------

// Extracted files get the permission bits of their members, execute bit
// included, limited by the umask; never a set-ID bit; a member without the
// write bit comes back read-only.
TEST_F(Sharing, ExtractedFilesGetTheirStoredModesUnderTheUmask) {
    const std::map<std::string, mode_t> modes = {
        {"script.sh", 0755}, {"shared.txt", 0640}, {"setid", 06755}, {"frozen.txt", 0444}};
    fs::create_directories(Path("in"));
    for (const auto &[name, mode] : modes) {
        WriteFileText(Path("in/" + name), name);
        ASSERT_EQ(chmod(Path("in/" + name).c_str(), mode), 0);
    }
    ASSERT_EQ(RunArchive("data", 0, {Add("in/*")}), KQ_OK);
    struct Case {
        mode_t umask;
        std::map<std::string, mode_t> expected;
    };
    const std::vector<Case> cases = {
        {022, {{"script.sh", 0755}, {"shared.txt", 0640}, {"setid", 0755}, {"frozen.txt", 0444}}},
        {077, {{"script.sh", 0700}, {"shared.txt", 0600}, {"setid", 0700}, {"frozen.txt", 0400}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask));
        fs::remove_all(Path("out"));
        mode_t mask = umask(c.umask);
        std::int16_t r = RunArchive("data", KQ_ARCHIVE_EXTRACT_ONLY, {Extract("*", "out")});
        umask(mask);
        ASSERT_EQ(r, KQ_OK);
        for (const auto &[name, mode] : c.expected)
            EXPECT_EQ(ModeOf(Path("out/" + name)), mode) << name;
    }
}

// One process extracts any number of members: work names never run out.
TEST_F(Sharing, ExtractingAHundredThousandMembersWritesAHundredThousandFiles) {
    constexpr int kMembers = 100000;
    std::vector<Member> members;
    members.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i)
        members.push_back({"d" + std::to_string(i / 1000) + "/" + std::to_string(i),
                           Text(std::to_string(i % 10))});
    WriteRawArchive(Path("many.arq"), members);
    members.clear();
    ASSERT_EQ(RunArchive("many", KQ_ARCHIVE_EXTRACT_ONLY | KQ_ARCHIVE_SUBDIRECTORIES,
                         {Extract("*", "out")}),
              KQ_OK);
    std::size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(Path("out")))
        if (entry.is_regular_file()) ++files;
    EXPECT_EQ(files, static_cast<std::size_t>(kMembers));
    EXPECT_EQ(ReadFileText(Path("out/d99/99999")), "9");
    EXPECT_EQ(ReadFileText(Path("out/d0/0")), "0");
}

}  // namespace
}  // namespace kq::test
