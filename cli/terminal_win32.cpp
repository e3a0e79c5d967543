// terminal_win32.cpp -- consoles, hidden input and Ctrl-C on Windows
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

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

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetConsoleMode(handle, &mode) != 0;
}

// What PrepareTerminal and TerminalClearsLines changed, put back at exit.
UINT savedOutputCodePage = 0;
HANDLE modeChanged = nullptr;
DWORD savedMode = 0;

void RestoreConsole() {
    if (savedOutputCodePage != 0) ::SetConsoleOutputCP(savedOutputCodePage);
    if (modeChanged != nullptr) ::SetConsoleMode(modeChanged, savedMode);
}

void RestoreAtExit() {
    static bool registered = false;
    if (!registered) std::atexit(RestoreConsole);
    registered = true;
}

// Reads a console line as UTF-16 and hands it on as UTF-8, whatever the
// console's input code page.
bool ReadConsoleLine(HANDLE input, std::string &line) {
    line.clear();
    std::wstring wide;
    bool ended = false;
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        if (::ReadConsoleW(input, &c, 1, &got, nullptr) == 0 || got == 0) break;
        if (interruptSeen != 0) return false;
        if (c == L'\n') {
            ended = true;
            break;
        }
        if (c != L'\r') wide.push_back(c);
    }
    if (wide.empty()) return ended;
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    line.resize(static_cast<std::size_t>(size));
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line.data(), size,
                          nullptr, nullptr);
    return true;
}

}  // namespace

void PrepareTerminal() {
    // kq.exe runs with UTF-8 as its code page (its manifest); a console
    // left at its OEM page would show every name that is not ASCII garbled.
    if (::GetACP() != CP_UTF8) return;
    if (!IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)) &&
        !IsConsole(::GetStdHandle(STD_ERROR_HANDLE)))
        return;
    UINT current = ::GetConsoleOutputCP();
    if (current == CP_UTF8 || current == 0 || ::SetConsoleOutputCP(CP_UTF8) == 0) return;
    savedOutputCodePage = current;
    RestoreAtExit();
}

bool StandardInputIsTerminal() {
    return IsConsole(::GetStdHandle(STD_INPUT_HANDLE));
}

bool StandardErrorIsTerminal() {
    return IsConsole(::GetStdHandle(STD_ERROR_HANDLE));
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

bool TerminalClearsLines() {
    static int answer = -1;
    if (answer >= 0) return answer != 0;
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    answer = 0;
    if (::GetConsoleMode(error, &mode) == 0) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        answer = 1;
    } else if (::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        // Consoles before Windows 10 refuse the flag: they get the plain line.
        // Wine's takes it and still prints the escape, so it is tried once:
        // only a cursor that did not move shows the console understood.
        CONSOLE_SCREEN_BUFFER_INFO before;
        CONSOLE_SCREEN_BUFFER_INFO after;
        DWORD written = 0;
        if (::GetConsoleScreenBufferInfo(error, &before) != 0 &&
            ::WriteConsoleA(error, "\x1b[K", 3, &written, nullptr) != 0 &&
            ::GetConsoleScreenBufferInfo(error, &after) != 0) {
            if (after.dwCursorPosition.X == before.dwCursorPosition.X &&
                after.dwCursorPosition.Y == before.dwCursorPosition.Y) {
                answer = 1;
            } else {
                ::FillConsoleOutputCharacterA(error, ' ', written, before.dwCursorPosition,
                                              &written);
                ::SetConsoleCursorPosition(error, before.dwCursorPosition);
            }
        }
        if (answer == 1) {
            modeChanged = error;
            savedMode = mode;
            RestoreAtExit();
        } else {
            ::SetConsoleMode(error, mode);
        }
    }
    return answer != 0;
}

std::string HostPath(std::string path) {
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

std::filesystem::path FsPath(const std::string &name) {
    if (name.empty()) return {};
    int size =
        ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    if (size <= 0) return std::filesystem::path(name);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), size);
    return std::filesystem::path(wide);
}

std::string FsString(const std::filesystem::path &path) {
    const std::wstring &wide = path.native();
    if (wide.empty()) return {};
    int size = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                     0, nullptr, nullptr);
    if (size <= 0) return path.string();
    std::string name(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), name.data(), size,
                          nullptr, nullptr);
    return name;
}

namespace {

// The pattern that lists directory: a full path that comes near MAX_PATH
// takes the long form (\\?\, or \\?\UNC\ for a share), which lifts the limit.
std::wstring ListingPattern(const std::string &directory) {
    std::wstring given = FsPath(directory.empty() ? "." : directory).native();
    wchar_t last = given.back();
    if (last != L'\\' && last != L'/' && last != L':') given += L'\\';
    given += L'*';
    DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed < MAX_PATH - 12) return given;
    std::wstring full(needed, L'\0');
    DWORD length = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return given;
    full.resize(length);
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The reason in the words the C++ library gives for a directory it cannot
// read.
std::error_code ListingError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_DIRECTORY:
            return std::make_error_code(std::errc::not_a_directory);
        case ERROR_ACCESS_DENIED:
            return std::make_error_code(std::errc::permission_denied);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return std::make_error_code(std::errc::not_enough_memory);
        case ERROR_FILENAME_EXCED_RANGE:
            return std::make_error_code(std::errc::filename_too_long);
        case ERROR_INVALID_NAME:
            return std::make_error_code(std::errc::invalid_argument);
        default:
            return std::make_error_code(std::errc::io_error);
    }
}

}  // namespace

// Not through the C++ library: its listing takes the C runtime's
// _wopendir, which makes the name full in MAX_PATH characters and, for a
// longer one, lists the current directory instead, without an error.
std::error_code ListDirectory(const std::string &directory, std::vector<std::string> &names) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(ListingPattern(directory).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        // No entry at all, not even "." and "..": an empty drive's root.  A
        // directory that is not there is a path not found.
        DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? std::error_code() : ListingError(error);
    }
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(FsString(std::filesystem::path(name)));
    } while (::FindNextFileW(find, &data) != 0);
    DWORD error = ::GetLastError();
    ::FindClose(find);
    return error == ERROR_NO_MORE_FILES ? std::error_code() : ListingError(error);
}

bool IsBareDrive(const std::string &path) {
    return path.size() == 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

bool ReadHiddenLine(const char *prompt, std::string &line) {
    HANDLE input = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return false;
    HANDLE output = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    bool console = ::GetConsoleMode(input, &saved) != 0;
    if (console) ::SetConsoleMode(input, (saved | ENABLE_LINE_INPUT) & ~ENABLE_ECHO_INPUT);
    DWORD written = 0;
    if (output != INVALID_HANDLE_VALUE)
        ::WriteFile(output, prompt, static_cast<DWORD>(std::strlen(prompt)), &written, nullptr);
    bool ok = console ? ReadConsoleLine(input, line) : ReadLineFrom(input, line);
    if (console) ::SetConsoleMode(input, saved);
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
