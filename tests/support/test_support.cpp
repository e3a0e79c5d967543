// test_support.cpp -- helpers shared by the test programs
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/heap.h"

namespace kq::test {

namespace fs = std::filesystem;

TempDir::TempDir(bool enter) {
    // A random name that nobody holds yet; create_directory says whether it
    // was free, on every host.
    static std::mt19937 names(std::random_device{}());
    fs::path base = fs::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
        if (attempt == 1000) std::abort();
        fs::path candidate = base / ("kqtest-" + std::to_string(names()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.string();
            break;
        }
    }
    if (enter) {
        previous_ = fs::current_path().string();
        fs::current_path(path_);
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!previous_.empty()) fs::current_path(previous_, ignored);
    // Read-only files and directories must not keep the tree alive.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

// Read in blocks, not through stream iterators: these take a call per
// byte, which the sanitizer build makes slow on multi-megabyte archives.
std::vector<std::uint8_t> ReadFileBytes(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t kBlock = 1 << 16;
    while (in) {
        std::size_t had = bytes.size();
        bytes.resize(had + kBlock);
        in.read(reinterpret_cast<char *>(bytes.data() + had), kBlock);
        bytes.resize(had + static_cast<std::size_t>(in.gcount()));
    }
    return bytes;
}

std::string ReadFileText(const std::string &name) {
    std::vector<std::uint8_t> bytes = ReadFileBytes(name);
    return std::string(bytes.begin(), bytes.end());
}

void WriteFileBytes(const std::string &name, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void WriteFileText(const std::string &name, const std::string &text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

bool FileExists(const std::string &name) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(name, ignored));
}

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto &b : bytes)
        b = static_cast<std::uint8_t>(generator());
    return bytes;
}

namespace {

// ctest passes the source tree in KQ_SOURCE_DIR; a test program started by
// hand falls back on the tree it was built from.
fs::path SourceDir() {
    const char *source = std::getenv("KQ_SOURCE_DIR");
    if (source != nullptr && *source != '\0') return fs::path(source);
    return fs::path(KQ_TEST_SOURCE_DIR);
}

fs::path CorpusDir(bool *named) {
    const char *corpus = std::getenv("KQ_CORPUS_DIR");
    *named = corpus != nullptr && *corpus != '\0';
    if (*named) return fs::path(corpus);
    return (SourceDir() / ".." / "shared" / "corpus").lexically_normal();
}

// Reads a data file that must be there, failing the test when it is not.
std::vector<std::uint8_t> RequiredFile(const fs::path &path, const char *what) {
    std::error_code ignored;
    if (!fs::is_regular_file(path, ignored)) {
        ADD_FAILURE() << what << " is missing: " << path.string();
        return {};
    }
    return ReadFileBytes(path.string());
}

}  // namespace

std::vector<std::uint8_t> FixtureFile(const std::string &relative) {
    return RequiredFile(SourceDir() / "tests" / "fixtures" / relative, "a test fixture");
}

std::string CorpusMissing(bool *named) {
    fs::path dir = CorpusDir(named);
    std::error_code ignored;
    if (fs::is_directory(dir, ignored)) {
        *named = false;
        return "";
    }
    if (*named) return "KQ_CORPUS_DIR names " + dir.string() + ", which is not a directory";
    return "the benchmark corpus is not present: " + dir.string() +
           " does not exist and KQ_CORPUS_DIR is not set";
}

std::vector<std::uint8_t> CorpusFile(const std::string &relative) {
    bool named = false;
    return RequiredFile(CorpusDir(&named) / relative, "a file of the benchmark corpus");
}

#if !defined(_WIN32)
std::vector<std::int16_t> InChildWithRoom(std::int64_t room,
                                          const std::function<std::vector<std::int16_t>()> &body) {
    int pipeEnds[2] = {};
    if (pipe(pipeEnds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        signal(SIGXFSZ, SIG_IGN);
        auto limit = static_cast<rlim_t>(room);
        rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(99);
        std::vector<std::int16_t> codes = body();
        auto bytes = static_cast<ssize_t>(codes.size() * sizeof(std::int16_t));
        _exit(write(pipeEnds[1], codes.data(), static_cast<std::size_t>(bytes)) == bytes ? 0 : 98);
    }
    close(pipeEnds[1]);
    std::vector<std::int16_t> codes;
    std::int16_t code = 0;
    while (read(pipeEnds[0], &code, sizeof code) == sizeof code)
        codes.push_back(code);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return codes;
}
#endif

HeapFaultGuard::HeapFaultGuard() {
    heap_testing::Reset();
}
HeapFaultGuard::~HeapFaultGuard() {
    heap_testing::Reset();
}

CallbackRecorder *CallbackRecorder::current = nullptr;

namespace {
std::int16_t KQ_API RecordNotification(MemberBlock *block, std::int32_t code, std::uint32_t value) {
    CallbackRecorder *recorder = CallbackRecorder::current;
    if (recorder == nullptr) return 0;
    recorder->notes.push_back({code, value, block != nullptr ? std::string(block->name) : ""});
    return recorder->hook != nullptr ? recorder->hook(block, code, value) : 0;
}
}  // namespace

std::size_t CopyCorpusTo(const std::string &root) {
    std::vector<std::uint8_t> sums = CorpusFile("SHA256SUMS");
    std::string list(sums.begin(), sums.end());
    std::size_t files = 0;
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(at, end - at);
        at = end + 1;
        std::size_t space = line.find("  ");
        if (space == std::string::npos) continue;
        std::string name = line.substr(space + 2);
        if (name.rfind("./", 0) == 0) name = name.substr(2);
        if (kSanitizedBuild && name.rfind("silesia/", 0) == 0) continue;
        fs::create_directories(fs::path(root) / fs::path(name).parent_path());
        WriteFileBytes(root + "/" + name, CorpusFile(name));
        ++files;
    }
    return files;
}

HeardNote HeardFrom(const MemberBlock *block, std::int32_t code, std::uint32_t value) {
    return {code,
            value,
            block->name,
            block->uncompressedSize,
            block->compressedSize,
            block->storedCrc,
            block->method,
            block->flags};
}

void PrintTo(const HeardNote &note, std::ostream *out) {
    *out << note.code << "/" << note.value << " " << note.name << " " << note.uncompressedSize
         << " " << note.compressedSize << " " << note.method;
}

CallbackRecorder::CallbackRecorder() {
    current = this;
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, RecordNotification);
}

CallbackRecorder::~CallbackRecorder() {
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr);
    current = nullptr;
}

std::size_t CallbackRecorder::Count(std::int32_t code) const {
    std::size_t n = 0;
    for (const auto &note : notes)
        n += note.code == code ? 1 : 0;
    return n;
}

std::vector<std::int32_t> CallbackRecorder::Codes() const {
    std::vector<std::int32_t> codes;
    for (const auto &n : notes)
        codes.push_back(n.code);
    return codes;
}

}  // namespace kq::test
