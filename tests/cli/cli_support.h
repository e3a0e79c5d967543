// cli_support.h -- running the real kq archiver in tests: pipes, pseudo-terminals, listings
#ifndef KQ_TESTS_CLI_CLI_SUPPORT_H
#define KQ_TESTS_CLI_CLI_SUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kq_cli_test {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

inline std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Text that compresses, but slowly enough for a long run.
inline std::string TextOfSize(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    static const char *kWords[] = {"archive", "member", "window", "match", "literal", "block",
                                   "header",  "stream", "offset", "code",  "tree",    "byte"};
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += kWords[random() % 12];
        text += (random() % 9 == 0) ? '\n' : ' ';
        if (random() % 5 == 0) text += std::to_string(random() % 100000);
    }
    text.resize(size);
    return text;
}

struct Result {
    int exit = -1;
    std::string out;
    std::string err;  // on a pty: everything the terminal showed
};

inline int ExitOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether kq can be run as a normal user: as one already, or as root with
// setpriv to drop to nobody (CI runs as root, who may read every file).
inline bool RunsUnprivileged() {
    return geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0;
}

[[noreturn]] inline void ExecKq(const fs::path &directory, const Args &args,
                                bool unprivileged = false) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char *> argv;
    if (unprivileged && geteuid() == 0) {
        for (const char *arg :
             {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", KQ_BINARY})
            argv.push_back(const_cast<char *>(arg));
        for (const auto &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv("/usr/bin/setpriv", argv.data());
        _exit(127);
    }
    argv.push_back(const_cast<char *>("kq"));
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(KQ_BINARY, argv.data());
    _exit(127);
}

// Runs kq in directory with standard input from input and both outputs on
// pipes (files, read back afterwards); unprivileged, as nobody when the
// tests run as root.  A kq that has not ended after two minutes is killed
// (exit -2), so that a hang fails the test instead of holding it.
inline Result RunKq(const fs::path &directory, const Args &args, const std::string &input = "",
                    bool unprivileged = false) {
    fs::path scratch = fs::temp_directory_path() / ("kq-cli-io-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    WriteFile(scratch / "in", input);
    pid_t child = fork();
    if (child == 0) {
        int in = open((scratch / "in").c_str(), O_RDONLY);
        int out = open((scratch / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        ExecKq(directory, args, unprivileged);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool killed = false;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Result result{killed ? -2 : ExitOf(status), ReadFile(scratch / "out"),
                  ReadFile(scratch / "err")};
    fs::remove_all(scratch);
    return result;
}

// Runs kq on a pseudo-terminal; whenever the screen shows prompt, the next
// answer is typed.
inline Result RunOnPty(const fs::path &directory, const Args &args, const std::string &prompt = "",
                       std::vector<std::string> answers = {}) {
    int master = -1;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) ExecKq(directory, args);
    Result result;
    std::size_t answered = 0;
    std::size_t promptsSeen = 0;
    for (;;) {
        pollfd wait{master, POLLIN, 0};
        if (poll(&wait, 1, 20000) <= 0) break;
        char buffer[4096];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        result.err.append(buffer, static_cast<std::size_t>(got));
        if (prompt.empty()) continue;
        std::size_t count = 0;
        for (std::size_t at = result.err.find(prompt); at != std::string::npos;
             at = result.err.find(prompt, at + 1))
            ++count;
        while (promptsSeen < count) {
            ++promptsSeen;
            if (answered < answers.size()) {
                std::string line = answers[answered++] + "\n";
                ssize_t written = write(master, line.data(), line.size());
                (void)written;
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    result.exit = ExitOf(status);
    return result;
}

// The member names of a listing's text, sorted (its last column, totals line dropped).
inline std::vector<std::string> ListedNames(const std::string &listing) {
    std::vector<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        if (line.find(" member") != std::string::npos && line.find('%') != std::string::npos &&
            line.find("packed") == std::string::npos && line.find("stored") == std::string::npos)
            continue;
        names.push_back(line.substr(line.rfind(' ') + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The member names of an archive, from its listing.
inline std::vector<std::string> Members(const fs::path &directory, const std::string &archive) {
    return ListedNames(RunKq(directory, {"l", archive}).out);
}

inline std::vector<std::string> WorkFiles(const fs::path &directory) {
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("KQ", 0) == 0 && name.ends_with(".$$$")) found.push_back(name);
    }
    return found;
}

class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        // A parameterised test's name holds a '/': one directory, not two.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        root = fs::temp_directory_path() / ("kq-cli-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

}  // namespace kq_cli_test

#endif
