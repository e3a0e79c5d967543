// session.h -- what the library's callbacks report during one command
#ifndef KQ_CLI_SESSION_H
#define KQ_CLI_SESSION_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"

namespace kq::cli {

enum class Overwrite { kAsk, kAll, kNever, kKeepAndReport };

struct Session {
    const Options *options = nullptr;
    Overwrite overwrite = Overwrite::kAsk;
    bool passwordGiven = false;
    bool passwordAsked = false;  // asked for on a terminal during this command
    bool stopRequested = false;  // Ctrl-C, or [q]uit at a question
    bool stopApplied = false;    // the library was told to stop
    bool probing = false;        // every extraction is vetoed and counted
    std::uint64_t probeCount = 0;
    std::uint64_t probeBytes = 0;
    std::uint64_t processed = 0;   // members added, extracted or deleted
    std::string currentMember;     // the last member the library named
    bool currentReported = false;  // a failure of currentMember was already shown
    std::uint64_t currentSize = 0;
    std::vector<std::string> emptyPatterns;  // add requests that found no file
};

extern Session session;

// Registers the ProgressCallback and the OverwriteCallback.
void RegisterCallbacks();

// Sets the password from -p (asking twice when confirm) or --password-file.
// False after a failure that was reported.
bool SetUpPassword(bool confirm);

}  // namespace kq::cli

#endif
