// test_support.h -- temporary directories, file helpers, heap-fault guards and a callback recorder
#ifndef KQ_TESTS_SUPPORT_TEST_SUPPORT_H
#define KQ_TESTS_SUPPORT_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "kq.h"

namespace kq::test {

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
    std::string File(const std::string &name) const { return path_ + "/" + name; }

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
// The text of a corpus file under ../shared/corpus (empty when absent).
std::vector<std::uint8_t> CorpusFile(const std::string &relative);

// Resets the heap's fault injection on construction and destruction.
struct HeapFaultGuard {
    HeapFaultGuard();
    ~HeapFaultGuard();
};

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

#endif
