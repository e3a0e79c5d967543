// test_support.h -- temporary directories, file helpers, heap-fault guards and a callback recorder
#ifndef KQ_TESTS_SUPPORT_TEST_SUPPORT_H
#define KQ_TESTS_SUPPORT_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kq.h"

namespace kq::test {

// The host's own directory separator, so that a path built by a test means
// the same on every host.
#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif
// path with each '/' turned into the host's separator: a relative path
// written once in a test ("sub/a.txt") names the same file on every host.
inline std::string HostPath(std::string path) {
    for (char &c : path) {
        if (c == '/') c = kSeparator;
    }
    return path;
}
// a + separator + b, with b in the host's syntax.
inline std::string JoinPath(const std::string &a, const std::string &b) {
    return a + kSeparator + HostPath(b);
}

// A fresh directory under the system's temporary directory, removed with
// everything in it on destruction.  With enter, it is also made the current
// directory for the object's lifetime.
class TempDir {
  public:
    explicit TempDir(bool enter = false);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string File(const std::string &name) const { return JoinPath(path_, name); }

  private:
    std::string path_;
    std::string previous_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string &name);
std::string ReadFileText(const std::string &name);
void WriteFileBytes(const std::string &name, const std::vector<std::uint8_t> &bytes);
void WriteFileText(const std::string &name, const std::string &text);
bool FileExists(const std::string &name);
std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed);

// Test data committed under tests/fixtures, named as in the corpus
// ("canterbury/alice29.txt").  A missing fixture fails the test (and gives
// an empty vector).
std::vector<std::uint8_t> FixtureFile(const std::string &relative);

// The benchmark corpus is the directory KQ_CORPUS_DIR names, or else
// ../shared/corpus beside the source tree.  CorpusMissing says why it cannot
// be used (empty when it can); *named is set when KQ_CORPUS_DIR names a
// directory that is not there, which is a mistake rather than a reason to
// skip.
std::string CorpusMissing(bool *named);
// A corpus file; a file missing from a present corpus fails the test.  Call
// KQ_SKIP_WITHOUT_CORPUS first.
std::vector<std::uint8_t> CorpusFile(const std::string &relative);
// Copies the corpus's files, as its SHA256SUMS lists them, below root with
// their folders; under the sanitizers without silesia/, whose size makes
// no other point.  Returns how many.  Call KQ_SKIP_WITHOUT_CORPUS first.
std::size_t CopyCorpusTo(const std::string &root);

// True in builds under AddressSanitizer, where a fork and a run cost many
// times more: the densest sweeps take a coarser stride there, as the logic
// they cover is the same in every build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

#if !defined(_WIN32)
// Runs body in a child process whose files may grow to room bytes at most
// (RLIMIT_FSIZE; SIGXFSZ ignored, so a write past the limit fails as on a
// full disk).  The codes body returns come back to the caller; empty when
// the child did not get that far.
std::vector<std::int16_t> InChildWithRoom(std::int64_t room,
                                          const std::function<std::vector<std::int16_t>()> &body);
#endif

// Resets the heap's fault injection on construction and destruction.
struct HeapFaultGuard {
    HeapFaultGuard();
    ~HeapFaultGuard();
};

// A notification with the block's fields that a run with workers must
// report exactly as a run without them does.
struct HeardNote {
    std::int32_t code;
    std::uint32_t value;
    std::string name;
    std::uint32_t uncompressedSize;
    std::uint32_t compressedSize;
    std::uint32_t storedCrc;
    std::int32_t method;
    std::int32_t flags;
    bool operator==(const HeardNote &) const = default;
};
HeardNote HeardFrom(const MemberBlock *block, std::int32_t code, std::uint32_t value);
void PrintTo(const HeardNote &note, std::ostream *out);

// Records every ProgressCallback notification; an optional hook may act on
// them (set cancel, change the password, return a veto).
struct Notification {
    std::int32_t code;
    std::uint32_t value;
    std::string name;
};

class CallbackRecorder {
  public:
    using Hook = std::int16_t (*)(MemberBlock *block, std::int32_t code, std::uint32_t value);
    CallbackRecorder();   // registers itself as the ProgressCallback
    ~CallbackRecorder();  // unregisters
    std::vector<Notification> notes;
    Hook hook = nullptr;
    std::vector<std::int32_t> Codes() const;
    // How many notifications carried code.
    std::size_t Count(std::int32_t code) const;

    static CallbackRecorder *current;
};

}  // namespace kq::test

// Skips the current test, saying why, when the corpus is not present.
#define KQ_SKIP_WITHOUT_CORPUS()                                                     \
    do {                                                                             \
        bool kq_corpus_named = false;                                                \
        std::string kq_corpus_missing = ::kq::test::CorpusMissing(&kq_corpus_named); \
        if (kq_corpus_named) {                                                       \
            GTEST_FAIL() << kq_corpus_missing;                                       \
        }                                                                            \
        if (!kq_corpus_missing.empty()) {                                            \
            GTEST_SKIP() << kq_corpus_missing;                                       \
        }                                                                            \
    } while (false)

#endif
