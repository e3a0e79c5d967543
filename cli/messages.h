// messages.h -- exit codes, the text of every result code, safe names, numbers, reports
#ifndef KQ_CLI_MESSAGES_H
#define KQ_CLI_MESSAGES_H

#include <cstdint>
#include <string>

namespace kq::cli {

// Exit codes, as the best-known archivers use them.
constexpr int kExitOk = 0;
constexpr int kExitWarning = 1;  // some files skipped or not replaced
constexpr int kExitFatal = 2;    // damaged member, wrong password, I/O error, no match
constexpr int kExitUsage = 7;    // command-line error
constexpr int kExitMemory = 8;   // not enough memory
constexpr int kExitStopped = 255;

// The plain-words reason for a KQ_ERR_* result.
const char *ErrorText(int code);

// A name as it may be shown on a terminal: '\' between directories becomes
// '/', and control bytes (and DEL) appear as \xNN, never raw.
std::string SafeName(const char *name);
std::string SafeName(const std::string &name);
// A path of the host's, shown as SafeName shows names, except that on hosts
// where '\' is no separator it stays a '\'.
std::string SafeHostPath(const std::string &path);

// A count with commas between groups of three digits.
std::string Grouped(std::uint64_t value);

// The outcome of the command so far: the most serious exit code raised.
void Raise(int exitCode);
int ExitStatus();

// One line on standard error, "kq: subject: reason"; the subject is shown
// through SafeName.  Warning raises exit code 1, Failure 2 (8 for a lack of
// memory); Usage raises 7.
void Warning(const std::string &subject, const std::string &reason);
void Failure(const std::string &subject, const std::string &reason);
void FailureCode(const std::string &subject, int code);
// A line on standard error that changes no exit code.
void Note(const std::string &subject, const std::string &reason);
// Warning, Failure and Note for a path of the host's (SafeHostPath).
void PathWarning(const std::string &path, const std::string &reason);
void PathFailure(const std::string &path, const std::string &reason);
void PathNote(const std::string &path, const std::string &reason);
void Usage(const std::string &reason);
// A line of normal output on standard output (dropped with -q).
void Say(const std::string &line);
void SetQuiet(bool quiet);

}  // namespace kq::cli

#endif
