// terminal.h -- the archiver's few platform services: terminals, hidden input, Ctrl-C
//
// Everything that differs between hosts lives behind this header, in
// terminal_posix.cpp; a Windows build replaces that one file.
#ifndef KQ_CLI_TERMINAL_H
#define KQ_CLI_TERMINAL_H

#include <string>

namespace kq::cli {

bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();
// Columns of the terminal on standard error (80 when unknown).
int TerminalColumns();

// Reads one line from the controlling terminal with echo off, after writing
// prompt to it.  False when there is no terminal or input ended.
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
