// messages.cpp -- exit codes and the reports on standard error and standard output
#include "cli/messages.h"

#include <cstdio>

#include "cli/progress.h"
#include "cli/text.h"
#include "kq.h"

namespace kq::cli {

namespace {

// Changed by Raise alone and only towards a higher rank, so the order in which problems turn up
// does not matter.
int exitStatus = kExitOk;
bool quietOutput = false;

// Exit codes by seriousness: a stop outranks everything, then memory, the
// command line, a fatal error and a warning.
int Rank(int exitCode) {
    // Codes not listed rank 0, the same as kExitOk, so Raise never stores them.
    switch (exitCode) {
        case kExitStopped:
            return 5;
        case kExitMemory:
            return 4;
        case kExitUsage:
            return 3;
        case kExitFatal:
            return 2;
        case kExitWarning:
            return 1;
        default:
            return 0;
    }
}

void Line(const std::string &subject, const std::string &reason, bool hostPath = false) {
    ClearProgress();
    if (subject.empty()) {
        std::fprintf(stderr, "kq: %s\n", reason.c_str());
    } else {
        std::string shown = hostPath ? SafeHostPath(subject) : SafeName(subject);
        std::fprintf(stderr, "kq: %s: %s\n", shown.c_str(), reason.c_str());
    }
    std::fflush(stderr);
}

}  // namespace

void Raise(int exitCode) {
    // The comparison is strict: a warning after a failure leaves 2 in place, while a stop after it
    // makes the status 255.
    if (Rank(exitCode) > Rank(exitStatus)) exitStatus = exitCode;
}

int ExitStatus() {
    return exitStatus;
}

void Warning(const std::string &subject, const std::string &reason) {
    Line(subject, reason);
    Raise(kExitWarning);
}

void Note(const std::string &subject, const std::string &reason) {
    Line(subject, reason);
}

void PathWarning(const std::string &path, const std::string &reason) {
    Line(path, reason, true);
    Raise(kExitWarning);
}

void PathFailure(const std::string &path, const std::string &reason) {
    Line(path, reason, true);
    Raise(kExitFatal);
}

void PathNote(const std::string &path, const std::string &reason) {
    Line(path, reason, true);
}

void Failure(const std::string &subject, const std::string &reason) {
    Line(subject, reason);
    Raise(kExitFatal);
}

void FailureCode(const std::string &subject, int code) {
    // Said of the archive as a sentence: "t.arq is being updated by ...".
    if (code == KQ_ERR_ARCHIVE_IN_USE && !subject.empty()) {
        Line("", SafeName(subject) + " " + ErrorText(code));
    } else {
        Line(subject, ErrorText(code));
    }
    Raise(code == KQ_ERR_NO_MEMORY ? kExitMemory : kExitFatal);
}

void Usage(const std::string &reason) {
    std::fprintf(stderr, "kq: %s (kq --help shows the usage)\n", reason.c_str());
    Raise(kExitUsage);
}

void Say(const std::string &line) {
    // Only Say obeys quiet; warnings and failures are printed regardless.
    if (quietOutput) return;
    ClearProgress();
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void SetQuiet(bool quiet) {
    quietOutput = quiet;
}

}  // namespace kq::cli
