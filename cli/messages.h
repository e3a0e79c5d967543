// messages.h -- exit codes and the reports on standard error and standard output
#ifndef KQ_CLI_MESSAGES_H
#define KQ_CLI_MESSAGES_H

#include <string>

namespace kq::cli {

// Exit codes, as the best-known archivers use them.
constexpr int kExitOk = 0;
constexpr int kExitWarning = 1;  // some files skipped or not replaced
constexpr int kExitFatal = 2;    // damaged member, wrong password, I/O error, no match
constexpr int kExitUsage = 7;    // command-line error
constexpr int kExitMemory = 8;   // not enough memory
constexpr int kExitStopped = 255;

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
