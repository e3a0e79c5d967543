// hostile_posix_test.cpp -- hand-made hostile archives, whole and cut at every byte, through
// extract runs
//
// Every run works in a root that holds the archive, a parent with the
// destination as its only entry, and a directory outside with one file that
// a link in the destination points to.  Whatever the archive says, the run
// ends with a clear result, the root and the parent hold what they held
// before, and the file outside keeps its contents.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/archive/archive_fixture.h"

namespace kq::test {
namespace {

namespace fs = std::filesystem;

// Names an escape would create at the top of the file system.
const char *const kAbsoluteEscapes[] = {"/kq_hostile_absolute.txt", "/kq_hostile_root.txt",
                                        "/kq_hostile_drive.txt", "/kq_hostile_server.txt"};

std::set<std::string> Entries(const fs::path &directory) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Ends the process when one run takes far longer than any archive here
// needs: a hang must fail the test, not stall the suite.
class Watchdog {
  public:
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!done_) {
                  auto armed = armedAt_;
                  if (cv_.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return done_ || armedAt_ != armed; }))
                      continue;
                  std::fprintf(stderr, "hostile_test: a run hangs (%s)\n", what_.c_str());
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Arm(const std::string &what) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
        ++armedAt_;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::uint64_t armedAt_ = 0;
    std::string what_;
    std::thread thread_;
};

class HostileArchives : public ::testing::Test {
  protected:
    void SetUp() override {
        kqInit();
        archive = root / "input.arq";
        parent = root / "parent";
        destination = parent / "destination";
        outside = root / "outside";
        fs::create_directories(outside / "dir");
        fs::create_directories(destination);
        WriteFileText((outside / "target.txt").string(), "outside\n");
        previous = fs::current_path();
        fs::current_path(root);
    }
    void TearDown() override {
        fs::current_path(previous);
        kqCleanup();
    }

    // Empties the destination and puts the two links into it.
    void FreshDestination() {
        fs::remove_all(destination);
        fs::create_directories(destination);
        fs::create_directory_symlink(outside / "dir", destination / "link");
        fs::create_symlink(outside / "target.txt", destination / "filelink");
    }

    // One extract run of bytes; returns kqProcessArchive's result, or the
    // refusal of kqOpenArchive.  Checks that nothing left the destination.
    std::int16_t ExtractRun(const Bytes &bytes, std::int32_t flags, const std::string &what) {
        WriteFileBytes(archive.string(), bytes);
        FreshDestination();
        watchdog.Arm(what);
        std::int16_t result = kqOpenArchive(archive.c_str(), flags | KQ_ARCHIVE_EXTRACT_ONLY);
        if (result == KQ_OK) {
            EXPECT_EQ(kqExtract("*", (destination.string() + "/").c_str()), KQ_OK) << what;
            result = kqProcessArchive();
            EXPECT_EQ(kqCloseArchive(), KQ_OK) << what;
        }
        const std::set<std::int16_t> clear{
            KQ_OK,     KQ_ERR_FAILED, KQ_ERR_NOT_ARCHIVE, KQ_ERR_BAD_HEADER, KQ_ERR_SHORT_READ,
            KQ_ERR_CRC};
        EXPECT_TRUE(clear.count(result)) << what << ": " << result;
        EXPECT_EQ(Entries(root), (std::set<std::string>{"input.arq", "outside", "parent"})) << what;
        EXPECT_EQ(Entries(parent), std::set<std::string>{"destination"}) << what;
        EXPECT_EQ(Entries(outside), (std::set<std::string>{"dir", "target.txt"})) << what;
        EXPECT_TRUE(fs::is_empty(outside / "dir")) << what;
        EXPECT_EQ(ReadFileText((outside / "target.txt").string()), "outside\n") << what;
        for (const char *escape : kAbsoluteEscapes)
            EXPECT_FALSE(fs::exists(escape)) << what << ": " << escape;
        // Every stream the run opened is closed again.
        std::int32_t handle = kqOpenFile(archive.c_str(), KQ_OPEN_READ);
        EXPECT_EQ(handle, 0) << what;
        kqCloseFile(handle);
        return result;
    }

    // The files the run left in the destination, the links excepted.
    std::set<std::string> Extracted() const {
        std::set<std::string> names;
        for (auto it = fs::recursive_directory_iterator(destination);
             it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_symlink()) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file())
                names.insert(fs::relative(it->path(), destination).generic_string());
        }
        return names;
    }

    TempDir dir;
    fs::path root = dir.path();
    fs::path archive, parent, destination, outside, previous;
    Watchdog watchdog;
};

struct Case {
    const char *file;
    std::int16_t result;  // of the whole archive's run
    // The files extracted and the names refused as unsafe, without
    // subdirectories (bare names) and with them (stored paths).
    std::set<std::string> flat;
    std::size_t refusedFlat;
    std::set<std::string> withPaths;
    std::size_t refusedWithPaths;
};

// The destination lies deep in the temporary directory, so that a 254-character
// name, and the 254-character path, no longer fit a target path and are
// refused rather than cut.
const Case kCases[] = {
    {"dotdot.arq",
     KQ_OK,
     {"escape_back.txt", "escape_dotdot.txt", "escape_sub.txt", "inside.txt", "keep.txt"},
     1,
     {"keep.txt"},
     5},
    {"absolute.arq",
     KQ_OK,
     {"C:kq_hostile_drive_relative.txt", "keep.txt", "kq_hostile_absolute.txt",
      "kq_hostile_drive.txt", "kq_hostile_root.txt", "kq_hostile_server.txt"},
     0,
     // Here a drive is an ordinary directory name.
     {"C:/kq_hostile_drive.txt", "C:kq_hostile_drive_relative.txt", "keep.txt"},
     3},
    {"control.arq",
     KQ_OK,
     {"ctl\x01.txt", "del\x7f.txt", "esc\x1b[2J.txt", "keep.txt", "new\nline.txt", "tab\t.txt"},
     0,
     {"ctl\x01.txt", "del\x7f.txt", "esc\x1b[2J.txt", "keep.txt", "new\nline.txt", "tab\t.txt"},
     0},
    {"long_name.arq", KQ_OK, {"f.tx", "keep.txt"}, 1, {"keep.txt"}, 2},
    {"past_end.arq", KQ_ERR_FAILED, {"keep.txt"}, 0, {"keep.txt"}, 0},
    {"size_4g.arq", KQ_ERR_FAILED, {}, 0, {}, 0},
    {"extra_65535.arq", KQ_ERR_FAILED, {}, 0, {}, 0},
    // The link to a directory is never entered; the link to a file is
    // replaced by the member, not written through.
    {"symlink.arq",
     KQ_OK,
     {"escape_link.txt", "filelink", "keep.txt"},
     0,
     {"filelink", "keep.txt"},
     1},
    {"nul_name.arq", KQ_OK, {"keep.txt"}, 1, {"keep.txt"}, 1},
    {"size_lie.arq", KQ_ERR_FAILED, {}, 0, {}, 0},
};

TEST_F(HostileArchives, WholeArchivesExtractSafely) {
    for (const Case &c : kCases) {
        const Bytes bytes = FixtureFile(std::string("hostile/") + c.file);
        ASSERT_FALSE(bytes.empty()) << "fixture missing: tests/fixtures/hostile/" << c.file;
        for (std::int32_t flags : {0, KQ_ARCHIVE_SUBDIRECTORIES}) {
            const bool paths = flags != 0;
            std::string what = std::string(c.file) + (paths ? " with paths" : " flat");
            CallbackRecorder recorder;
            EXPECT_EQ(ExtractRun(bytes, flags, what), c.result) << what;
            EXPECT_EQ(Extracted(), paths ? c.withPaths : c.flat) << what;
            EXPECT_EQ(recorder.Count(KQ_NOTE_UNSAFE_NAME),
                      paths ? c.refusedWithPaths : c.refusedFlat)
                << what;
            EXPECT_TRUE(fs::is_symlink(destination / "link")) << what;
        }
    }
}

// Each archive cut at every byte: a clear result, nothing outside, no hang.
TEST_F(HostileArchives, EveryCutOfEveryArchiveIsSafe) {
    for (const Case &c : kCases) {
        const Bytes bytes = FixtureFile(std::string("hostile/") + c.file);
        ASSERT_FALSE(bytes.empty()) << "fixture missing: tests/fixtures/hostile/" << c.file;
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            const Bytes head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            for (std::int32_t flags : {0, KQ_ARCHIVE_SUBDIRECTORIES})
                ExtractRun(head, flags,
                           std::string(c.file) + " cut at " + std::to_string(cut) +
                               (flags != 0 ? " with paths" : " flat"));
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace kq::test
