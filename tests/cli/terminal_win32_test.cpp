// terminal_win32_test.cpp -- the archiver's console services on Windows: what
// counts as a terminal, the progress line on a console, a password typed in
// Unicode.  The console is one of the test's own (AllocConsole), read back
// through the console API; how a real console window renders it only a
// Windows machine shows.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/progress.h"
#include "cli/terminal.h"

namespace kq::cli {
namespace {

HANDLE OpenConsole(const char *name) {
    return ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
}

// A console of this process's own on standard input and standard error.
class OwnConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        // The console the process runs in, else one of its own.
        input_ = OpenConsole("CONIN$");
        DWORD mode = 0;
        if (input_ == INVALID_HANDLE_VALUE || ::GetConsoleMode(input_, &mode) == 0) {
            if (input_ != INVALID_HANDLE_VALUE) ::CloseHandle(input_);
            ::FreeConsole();
            ::AllocConsole();
            input_ = OpenConsole("CONIN$");
        }
        output_ = OpenConsole("CONOUT$");
        if (input_ == INVALID_HANDLE_VALUE || ::GetConsoleMode(input_, &mode) == 0 ||
            output_ == INVALID_HANDLE_VALUE || ::GetConsoleMode(output_, &mode) == 0)
            GTEST_SKIP() << "this host gives the process no console to read back (error "
                         << ::GetLastError() << ")";
        // The C library's stderr, which the progress line goes to, first:
        // reopening it resets the process's standard error handle.
        ASSERT_NE(std::freopen("CONOUT$", "w", stderr), nullptr);
        ::SetStdHandle(STD_INPUT_HANDLE, input_);
        ::SetStdHandle(STD_ERROR_HANDLE, output_);
    }
    void TearDown() override {
        if (input_ != INVALID_HANDLE_VALUE) ::CloseHandle(input_);
        if (output_ != INVALID_HANDLE_VALUE) ::CloseHandle(output_);
    }

    void Type(const std::wstring &text) {
        for (wchar_t c : text) {
            INPUT_RECORD records[2] = {};
            for (int i = 0; i < 2; ++i) {
                records[i].EventType = KEY_EVENT;
                records[i].Event.KeyEvent.bKeyDown = i == 0;
                records[i].Event.KeyEvent.wRepeatCount = 1;
                records[i].Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
                records[i].Event.KeyEvent.uChar.UnicodeChar = c;
            }
            DWORD written = 0;
            ASSERT_NE(::WriteConsoleInputW(input_, records, 2, &written), 0);
        }
    }

    std::string Row(SHORT row, SHORT width) {
        std::string text(static_cast<std::size_t>(width), '\0');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterA(output_, text.data(), static_cast<DWORD>(width), {0, row},
                                      &read);
        text.resize(read);
        return text;
    }

    HANDLE input_ = INVALID_HANDLE_VALUE;
    HANDLE output_ = INVALID_HANDLE_VALUE;
};

// NUL and files are character devices or disks, not consoles: nobody is
// there to answer a question or read a progress bar.
TEST(Terminal, NulAndFilesAreNotTerminals) {
    HANDLE saved_input = ::GetStdHandle(STD_INPUT_HANDLE);
    HANDLE saved_error = ::GetStdHandle(STD_ERROR_HANDLE);
    HANDLE nul =
        ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    char name[MAX_PATH];
    char directory[MAX_PATH];
    ASSERT_NE(::GetTempPathA(sizeof directory, directory), 0u);
    ASSERT_NE(::GetTempFileNameA(directory, "kq", 0, name), 0u);
    HANDLE file = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    for (HANDLE handle : {nul, file}) {
        ::SetStdHandle(STD_INPUT_HANDLE, handle);
        ::SetStdHandle(STD_ERROR_HANDLE, handle);
        EXPECT_FALSE(StandardInputIsTerminal());
        EXPECT_FALSE(StandardErrorIsTerminal());
        EXPECT_FALSE(TerminalClearsLines());
    }
    ::SetStdHandle(STD_INPUT_HANDLE, saved_input);
    ::SetStdHandle(STD_ERROR_HANDLE, saved_error);
    ::CloseHandle(nul);
    ::CloseHandle(file);
}

TEST_F(OwnConsole, ItIsATerminal) {
    EXPECT_TRUE(StandardInputIsTerminal());
    EXPECT_TRUE(StandardErrorIsTerminal());
}

// The password comes as the UTF-8 bytes a Linux terminal or a password file
// gives, whatever the console's code page.
TEST_F(OwnConsole, APasswordIsReadInUnicodeAndGivenAsUtf8) {
    Type(L"p\u00e41\u20ac\U0001F600\r");
    std::string password;
    ASSERT_TRUE(ReadHiddenLine("password: ", password));
    EXPECT_EQ(password,
              "p\xC3\xA4"
              "1\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Nothing typed but Enter is an empty password, not the end of input.
    Type(L"\r");
    ASSERT_TRUE(ReadHiddenLine("password: ", password));
    EXPECT_EQ(password, "");
}

// Redraws stay on one row, no escape shows as text, the last column stays
// empty, and clearing leaves the row blank.
TEST_F(OwnConsole, TheProgressLineStaysOnItsRow) {
    bool escapes = TerminalClearsLines();
    std::printf("[          ] this console %s virtual-terminal processing\n",
                escapes ? "takes" : "refuses");
    std::fflush(stdout);
    CONSOLE_SCREEN_BUFFER_INFO before;
    ASSERT_NE(::GetConsoleScreenBufferInfo(output_, &before), 0);
    auto width = static_cast<SHORT>(before.srWindow.Right - before.srWindow.Left + 1);
    ASSERT_EQ(TerminalColumns(), width);
    std::string longName(200, 'n');
    StartProgress(true, 1000000);
    for (int step = 1; step <= 4; ++step) {
        UpdateProgress(step % 2 == 0 ? longName : "short.txt", step * 200000u);
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
    }
    CONSOLE_SCREEN_BUFFER_INFO after;
    ASSERT_NE(::GetConsoleScreenBufferInfo(output_, &after), 0);
    EXPECT_EQ(after.dwCursorPosition.Y, before.dwCursorPosition.Y)
        << "a redraw wrapped: " << Row(before.dwCursorPosition.Y, width) << "|"
        << Row(static_cast<SHORT>(before.dwCursorPosition.Y + 1), width) << "|";
    std::string row = Row(after.dwCursorPosition.Y, width);
    ASSERT_EQ(row.size(), static_cast<std::size_t>(width));
    EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
    EXPECT_EQ(row.find("[K"), std::string::npos) << row;
    EXPECT_NE(row.find("80% "), std::string::npos) << row;
    EXPECT_EQ(row.back(), ' ') << row;
    StopProgress();
    EXPECT_EQ(Row(after.dwCursorPosition.Y, width),
              std::string(static_cast<std::size_t>(width), ' '));
}

}  // namespace
}  // namespace kq::cli
