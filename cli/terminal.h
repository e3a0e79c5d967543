// terminal.h -- the archiver's few platform services: terminals, hidden input, Ctrl-C
//
// Everything that differs between hosts lives behind this header, in
// terminal_posix.cpp; a Windows build replaces that one file.
#ifndef KQ_CLI_TERMINAL_H
#define KQ_CLI_TERMINAL_H

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kq::cli {

// Readies the terminal for the run: on Windows a console shows the UTF-8
// that kq.exe writes (its code page is UTF-8); the console is put back as it
// was at exit.
void PrepareTerminal();

// A terminal is one a person sits at: on Windows a console (NUL, files and
// pipes are not).
bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();
// Columns of the terminal on standard error (80 when unknown).
int TerminalColumns();
// Whether the terminal on standard error takes the escape that clears to
// the end of the line (a console only once virtual-terminal processing is
// on, which this turns on where the console offers it); without it a line
// is blanked with spaces.
bool TerminalClearsLines();

// A path from the command line as the library takes it on this host: on
// Windows, where it separates directories with '\' only, '/' becomes '\';
// elsewhere it stays as it is.
std::string HostPath(std::string path);
// A path named by bytes as the library takes them (on Windows in the
// process's code page, UTF-8 for kq.exe), and back: the C++ library's own
// conversions on Windows read bytes as Latin-1 and write UTF-8.
std::filesystem::path FsPath(const std::string &name);
std::string FsString(const std::filesystem::path &path);
// Appends the names of directory's entries ("." and ".." left out) to
// names, in no order; directory is a path in the library's bytes, empty for
// the current directory.  The error says why reading it failed, when it did.
std::error_code ListDirectory(const std::string &directory, std::vector<std::string> &names);
// Whether path is a bare drive ("C:"), which means that drive's current
// directory; never on POSIX.
bool IsBareDrive(const std::string &path);

// Reads one line from the controlling terminal with echo off, after writing
// prompt to it, as the bytes a UTF-8 terminal gives (a console is read in
// Unicode).  False when there is no terminal or input ended.
bool ReadHiddenLine(const char *prompt, std::string &line);
// Reads one line of standard input; false at its end.
bool ReadAnswerLine(std::string &line);

// From now on Ctrl-C (and a termination request) only sets a flag that
// Interrupted() reports; the run in progress then stops at its next
// notification.
void CatchInterrupts();
bool Interrupted();

}  // namespace kq::cli

#endif
