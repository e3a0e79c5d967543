// terminal_win32.cpp -- consoles, hidden input and Ctrl-C on Windows
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstring>

#include "cli/terminal.h"

namespace kq::cli {

namespace {

volatile LONG interruptSeen = 0;

// Windows calls this on a thread of its own, hence the interlocked write. TRUE marks the event as
// handled, so Ctrl-C does not reach the default handler that ends the process; FALSE passes other
// events on.
BOOL WINAPI OnControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        InterlockedExchange(&interruptSeen, 1);
        return TRUE;
    }
    return FALSE;
}

// Reads a line byte by byte, so that nothing past the newline is taken from
// a console or a pipe shared with later reads.
bool ReadLineFrom(HANDLE input, std::string &line) {
    line.clear();
    for (;;) {
        char c = 0;
        DWORD got = 0;
        // A last line without a newline still counts as a line; false means that input ended or
        // failed before any character was kept.
        if (::ReadFile(input, &c, 1, &got, nullptr) == 0 || got == 0) return !line.empty();
        // Checked after the read returns, so a line during which Ctrl-C arrived is given up.
        if (interruptSeen != 0) return false;
        if (c == '\n') return true;
        if (c != '\r') line.push_back(c);
    }
}

}  // namespace

bool StandardInputIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

bool StandardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
        // Both edges of the window are inclusive, hence the 1: Left 0 and Right 119 give 120
        // columns. Widths under 20 fall back to 80.
        int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns >= 20) return columns;
    }
    return 80;
}

bool ReadHiddenLine(const char *prompt, std::string &line) {
    // Opens the console itself, so the password is read from the keyboard even when standard input
    // is redirected.
    HANDLE input = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return false;
    HANDLE output = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    bool restore = ::GetConsoleMode(input, &saved) != 0;
    // Line input stays on so that the line can be edited before Enter; only the echo is turned
    // off.
    if (restore) ::SetConsoleMode(input, (saved | ENABLE_LINE_INPUT) & ~ENABLE_ECHO_INPUT);
    DWORD written = 0;
    if (output != INVALID_HANDLE_VALUE)
        ::WriteFile(output, prompt, static_cast<DWORD>(std::strlen(prompt)), &written, nullptr);
    bool ok = ReadLineFrom(input, line);
    // The console mode outlives this call, so it must be put back whether or not the read
    // succeeded.
    if (restore) ::SetConsoleMode(input, saved);
    if (output != INVALID_HANDLE_VALUE) {
        ::WriteFile(output, "\r\n", 2, &written, nullptr);
        ::CloseHandle(output);
    }
    ::CloseHandle(input);
    return ok;
}

bool ReadAnswerLine(std::string &line) {
    // Uses standard input rather than the console, so answers can also come from a pipe.
    return ReadLineFrom(::GetStdHandle(STD_INPUT_HANDLE), line);
}

void CatchInterrupts() {
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Interrupted() {
    return interruptSeen != 0;
}

}  // namespace kq::cli
