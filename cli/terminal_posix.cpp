// terminal_posix.cpp -- terminals, hidden input and Ctrl-C on POSIX hosts
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/terminal.h"

namespace kq::cli {

namespace {

// Handles the terminal for a POSIX run: it asks for hidden input, reads answers and notices
// Ctrl-C. The signal handler sets this flag and does nothing else, so the flag has the one type
// the language lets a handler write. ReadLineFrom, shared by both line readers, checks it when a
// signal breaks off a read, and Interrupted() hands it to the run. Nothing clears it again.
// CatchInterrupts must come first, or SIGINT keeps its default action.
volatile std::sig_atomic_t interruptSeen = 0;

void OnInterrupt(int) {
    interruptSeen = 1;
}

// Reads a line from fd byte by byte, so that nothing past the newline is
// taken from a terminal or a pipe shared with later reads.
bool ReadLineFrom(int fd, std::string &line) {
    line.clear();
    for (;;) {
        char c = 0;
        ssize_t got = read(fd, &c, 1);
        // A signal that left the flag at 0 does not end the answer: the read starts again with the
        // bytes gathered so far.
        if (got < 0 && errno == EINTR) {
            if (interruptSeen != 0) return false;
            continue;
        }
        // At the end of input or on an error, a last line without a newline still counts; with
        // nothing read the result is false.
        if (got <= 0) return !line.empty();
        if (c == '\n') return true;
        if (c != '\r') line.push_back(c);
    }
}

}  // namespace

void PrepareTerminal() {}

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

int TerminalColumns() {
    winsize size{};
    // A terminal may report 0 columns; anything below 20 is taken as unknown.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

std::string HostPath(std::string path) {
    return path;
}

std::filesystem::path FsPath(const std::string &name) {
    return std::filesystem::path(name);
}

std::string FsString(const std::filesystem::path &path) {
    return path.string();
}

std::error_code ListDirectory(const std::string &directory, std::vector<std::string> &names) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator walk(directory.empty() ? fs::path(".") : FsPath(directory), error);
    // An error ends the loop, but the names gathered before it stay in names.
    for (; !error && walk != fs::directory_iterator(); walk.increment(error))
        names.push_back(FsString(walk->path().filename()));
    return error;
}

bool IsBareDrive(const std::string &) {
    return false;
}

bool TerminalClearsLines() {
    return true;
}

bool ReadHiddenLine(const char *prompt, std::string &line) {
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    termios saved{};
    bool restore = tcgetattr(fd, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        // ECHONL goes too, since in canonical mode it would echo the newline even with ECHO off.
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ssize_t written = write(fd, prompt, std::strlen(prompt));
    (void)written;
    bool ok = ReadLineFrom(fd, line);
    // Also reached after an interrupted read, so echo comes back before the run stops.
    if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
    written = write(fd, "\n", 1);
    close(fd);
    return ok;
}

bool ReadAnswerLine(std::string &line) {
    return ReadLineFrom(STDIN_FILENO, line);
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a prompt waiting for input is woken
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
    return interruptSeen != 0;
}

}  // namespace kq::cli
