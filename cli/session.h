// session.h -- what the library's callbacks report during one command
#ifndef KQ_CLI_SESSION_H
#define KQ_CLI_SESSION_H

#include <cstdint>
#include <map>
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
    std::vector<std::uint32_t> addDone;                // files each add request added, in order
    std::map<std::string, std::uint32_t> storedSizes;  // member added ('/') -> its size

    // The member being extracted, from the question whether to extract it
    // to the next one: whether its file was written, or why not.
    struct Target {
        bool active = false;
        std::string path;
        bool vetoed = false;     // passed over: a member before the point a run resumes at
        bool written = false;    // expanded and put in place
        bool failed = false;     // a failure was reported
        bool explained = false;  // left alone for a reason already reported
    } target;
    std::uint64_t ordinal = 0;      // members selected for extraction so far in this run
    std::uint64_t resumeAfter = 0;  // members passed over before a resumed run goes on
};

// Settles the member being extracted: counts its file when it was written,
// names it with the reason when it was not and nothing said why.
void FinishTarget();

extern Session session;

// Registers the ProgressCallback and the OverwriteCallback.
void RegisterCallbacks();

// Sets the password from -p (asking twice when confirm) or --password-file.
// False after a failure that was reported.
bool SetUpPassword(bool confirm);

}  // namespace kq::cli

#endif
