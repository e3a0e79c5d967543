// session.cpp -- the library's callbacks: progress, questions, and the reports that come only
// as notifications (wrong password, unsafe name, cancel)
#include "cli/session.h"

#include <cstdio>
#include <fstream>

#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "cli/text.h"
#include "cli/walk.h"
#include "kq.h"

namespace kq::cli {

// Answers the library's callbacks during a run and turns them into progress, questions, counts and
// error reports. RegisterCallbacks installs OnProgress and OnOverwrite, which both work on this
// one shared session. An extraction request opens a target, later notifications mark it written,
// failed or explained, and FinishTarget settles it with at most one report. That happens when the
// next member is selected, so the last target of a run needs a FinishTarget call of its own. A
// stop, whether from an interrupt or an answer, is kept in the session and passed on through the
// block's cancel field.
Session session;

namespace {

// Once a stop is requested every notification repeats it, so that the run
// ends wherever it is; the archive is opened to discard a cancelled run.
void ApplyStop(MemberBlock *block) {
    // The interrupt is copied into the session, where it stays set, so later notifications repeat
    // the cancel. stopApplied records that the library was actually told, which a mere request
    // does not show.
    if (Interrupted()) session.stopRequested = true;
    if (!session.stopRequested) return;
    block->cancel = KQ_CANCEL;
    session.stopApplied = true;
}

void Verbose(const char *what, const char *name) {
    if (session.options != nullptr && session.options->verbose)
        Say(std::string(what) + " " + SafeName(name));
}

// Called more than once for the same member. Only a change of name clears currentReported, so a
// failure already reported stays marked.
void TrackMember(const MemberBlock *block, std::uint64_t size) {
    if (session.currentMember != block->name) {
        session.currentMember = block->name;
        session.currentReported = false;
    }
    session.currentSize = size;
}

// Reports the failure and leaves two marks that it was reported: one on the current member, if the
// names agree, and one on the open target, which keeps FinishTarget from reporting it again.
void MemberFailed(const MemberBlock *block, const std::string &reason) {
    Failure(block->name, reason);
    if (session.currentMember == block->name) session.currentReported = true;
    if (session.target.active) session.target.failed = true;
}

// Marks an open target as accounted for: FinishTarget then neither counts it nor reports a
// failure.
void TargetExplained() {
    if (session.target.active) session.target.explained = true;
}

// Names used as keys in storedSizes, upToDate and plannedSizes must have one spelling, so
// "src\a.c" becomes "src/a.c". Patterns are matched against this form too.
std::string StoredName(const char *name) {
    std::string stored = name;
    for (char &c : stored)
        if (c == '\\') c = '/';
    return stored;
}

// One more member selected for extraction; true when it comes before the
// point where a resumed run goes on.
bool NextSelected() {
    // The previous target is settled before the caller overwrites it. With resumeAfter at 3,
    // members 1 to 3 return true and the fourth is the first to be handled. Unsafe names are
    // counted as well, so the numbering holds only if both cases come through here.
    FinishTarget();
    ++session.ordinal;
    return session.ordinal <= session.resumeAfter;
}

// Asks for the password of a member the current one does not fit, once per
// command, when nobody gave one and a person is there to answer.
void AskPasswordFor(const MemberBlock *block) {
    if (session.passwordGiven || session.passwordAsked || !StandardInputIsTerminal()) return;
    // Set before the prompt, so an abandoned question is not asked again for the next member.
    session.passwordAsked = true;
    ClearProgress();
    std::string prompt = "password for " + SafeName(block->name) + ": ";
    std::string password;
    if (ReadHiddenLine(prompt.c_str(), password)) kqSetPassword(password.c_str());
}

// A password typed at the prompt counts as given here, so a member it does not fit is reported as
// a wrong password.
std::string BadPasswordReason() {
    bool deleting = session.options != nullptr && session.options->verb == 'd';
    std::string reason = session.passwordGiven || session.passwordAsked
                             ? "wrong password"
                             : "enciphered, and no password given (-p or --password-file)";
    return reason + (deleting ? ": not deleted" : ": not extracted");
}

// The meaning of value depends on the code: bytes done for the progress codes, a reason or a
// result for others. The return value matters for the two ask codes, where 1 declines the member
// and 0 lets it go ahead.
int16_t Notified(MemberBlock *block, int32_t code, uint32_t value) {
    switch (code) {
        case KQ_NOTE_COMPRESSING:
        case KQ_NOTE_EXPANDING:
        case KQ_NOTE_TESTING:
            // Zero marks the start of a member; later calls only move the bar.
            if (value == 0) TrackMember(block, block->uncompressedSize);
            UpdateProgress(block->name, value);
            break;
        case KQ_NOTE_EXPANDING_STORED:
            TrackMember(block, block->uncompressedSize);
            UpdateProgress(block->name, 0);
            break;
        case KQ_NOTE_COMPRESSED:
            ++session.processed;
            session.storedSizes[StoredName(block->name)] = block->uncompressedSize;
            FinishMember(block->uncompressedSize);
            Verbose("added", block->name);
            break;
        case KQ_NOTE_EXPANDED:
            // Being written is not yet success, since a failed rename can still follow. An open
            // target is therefore counted later by FinishTarget, and only without one does the
            // member count at once.
            if (session.target.active) {
                session.target.written = true;
            } else {
                ++session.processed;
            }
            FinishMember(block->uncompressedSize);
            Verbose("extracted", block->name);
            break;
        case KQ_NOTE_DELETED:
            ++session.processed;
            Verbose("deleted", block->name);
            break;
        case KQ_NOTE_EXTRACT_ASK:
            // A probing run only counts members and adds up their sizes for later use; declining
            // each one keeps it from being extracted.
            if (session.probing) {
                ++session.probeCount;
                session.probeBytes += block->uncompressedSize;
                return 1;
            }
            // In d the only extraction requests are those that keep what -x
            // excludes: none is extracted, each member is kept.
            if (session.options != nullptr && session.options->verb == 'd') return 1;
            if (NextSelected()) return 1;
            session.target = Session::Target{};
            session.target.active = true;
            session.target.path = block->name;
            TrackMember(block, block->uncompressedSize);
            break;
        case KQ_NOTE_UNSAFE_NAME:
            if (session.probing) {
                ++session.probeCount;
                break;
            }
            if (session.options != nullptr && session.options->verb == 'd') break;
            // Settling the previous target first keeps the reports in member order, and a resumed
            // run does not repeat warnings for members before its starting point.
            if (NextSelected()) break;
            Warning(block->name, "unsafe name (it would leave the destination): not extracted");
            break;
        case KQ_NOTE_PASSWORD_NEEDED:
            AskPasswordFor(block);
            break;
        case KQ_NOTE_BAD_PASSWORD:
            MemberFailed(block, BadPasswordReason());
            break;
        case KQ_NOTE_CRC_ERROR:
            MemberFailed(block, "damaged data (CRC mismatch)");
            break;
        case KQ_NOTE_DISK_FULL:
        case KQ_NOTE_NO_SPACE:
            MemberFailed(block, "the disk is full");
            break;
        case KQ_NOTE_NO_MEMORY:
            // Goes through FailureCode, so that a lack of memory gives exit code 8 instead of 2;
            // the target is therefore marked here by hand.
            FailureCode(block->name, KQ_ERR_NO_MEMORY);
            if (session.target.active) session.target.failed = true;
            break;
        case KQ_NOTE_TOO_LARGE:
            // The member must become the current one first, or MemberFailed would not mark it as
            // reported.
            TrackMember(block, 0);
            MemberFailed(block, "larger than 4 GiB - 1 bytes, the most a member holds: not added");
            break;
        case KQ_NOTE_TIME_CLAMPED:
            // The limits are those of an unsigned 32-bit count of seconds since 1970: the largest,
            // 4294967295, is 2106-02-07 06:28:15 UTC.
            Warning(block->name, value == 0
                                     ? "modified before 1970: stored as 1970-01-01 00:00:00 UTC"
                                     : "modified after 2106: stored as 2106-02-07 06:28:15 UTC");
            break;
        case KQ_NOTE_READ_ONLY:
            if (value == 1) {
                Warning(block->name, "read-only: not replaced");
                TargetExplained();
            }
            break;
        case KQ_NOTE_RENAME_FAILED:
            MemberFailed(block, "the extracted file could not be put in place");
            break;
        case KQ_NOTE_UNKNOWN_METHOD:
            Warning(block->name, "unknown method: skipped");
            TargetExplained();
            break;
        case KQ_NOTE_ADD_DONE:
            session.addDone.push_back(value);
            break;
        case KQ_NOTE_ADD_ASK:
            if (session.options != nullptr &&
                AnyPatternMatches(session.options->excludes, StoredName(block->name))) {
                ++session.excluded;
                return 1;
            }
            break;
        case KQ_NOTE_UP_TO_DATE: {
            std::string stored = StoredName(block->name);
            session.upToDate.insert(stored);
            auto planned = session.plannedSizes.find(stored);
            // A skipped member sends no byte counts, so its planned size is added here and the bar
            // still advances past it.
            if (planned != session.plannedSizes.end()) FinishMember(planned->second);
            Verbose("up to date:", block->name);
            break;
        }
        default:
            break;
    }
    return 0;
}

// Notifications at which a stop is not passed on: the library clears the
// field right after the run's start, and at opening and at closing the
// outcome is already decided.  A stop seen there waits for the next
// notification of a run, and when none comes the command completes.
bool StopIgnoredAt(int32_t code) {
    return code == KQ_NOTE_RUN_START || code == KQ_NOTE_ARCHIVE_OPENED ||
           code == KQ_NOTE_ARCHIVE_CLOSED;
}

int16_t KQ_API OnProgress(MemberBlock *block, int32_t code, uint32_t value) {
    if (StopIgnoredAt(code)) return Notified(block, code, value);
    // Applied before and after: the first call passes on a stop already pending, the second one
    // that arose while the notification was handled, for example at a password prompt. Notified
    // runs in either case, so the counts stay complete.
    ApplyStop(block);
    int16_t result = Notified(block, code, value);
    ApplyStop(block);
    return result;
}

// The question for one existing file; true to replace it.
bool AskOverwrite(MemberBlock *block) {
    for (;;) {
        ClearProgress();
        std::fprintf(stderr, "replace %s? [y]es, [n]o, [a]ll, n[e]ver, [q]uit: ",
                     SafeName(block->name).c_str());
        std::fflush(stderr);
        std::string answer;
        // End of input or a failed read is treated like q, since asking again could loop forever.
        if (!ReadAnswerLine(answer)) {
            std::fputc('\n', stderr);
            session.stopRequested = true;
            return false;
        }
        // Only the first letter counts, so "yes" and "y" are the same. An empty line gives 0,
        // which matches no case and asks again.
        char first = answer.empty() ? 0 : answer[0];
        switch (first) {
            case 'y':
            case 'Y':
                return true;
            case 'n':
            case 'N':
                return false;
            case 'a':
            case 'A':
                // Changes the mode for the rest of the run, so OnOverwrite no longer asks.
                session.overwrite = Overwrite::kAll;
                return true;
            case 'e':
            case 'E':
                session.overwrite = Overwrite::kNever;
                return false;
            case 'q':
            case 'Q':
                session.stopRequested = true;
                return false;
            default:
                break;
        }
    }
}

int16_t KQ_API OnOverwrite(MemberBlock *block, int32_t, uint32_t) {
    bool replace = false;
    switch (session.overwrite) {
        case Overwrite::kAll:
            replace = true;
            break;
        case Overwrite::kNever:
            break;
        case Overwrite::kKeepAndReport:
            Warning(block->name, "exists: not replaced (-y replaces, -n keeps quietly)");
            break;
        case Overwrite::kAsk:
            replace = AskOverwrite(block);
            break;
    }
    // Passes on a q from the question at once instead of waiting for the next notification.
    ApplyStop(block);
    if (!replace) TargetExplained();
    return replace ? 1 : 0;
}

bool ReadPasswordFile(const std::string &file, std::string &password) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        Failure(file, "cannot read the password file");
        return false;
    }
    std::getline(in, password);
    // Binary mode keeps the carriage return of a CRLF line, so "abc\r\n" arrives as "abc\r" and
    // loses one character here. Blanks are kept as part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        Failure(file, "the password file holds no password");
        return false;
    }
    return true;
}

bool AskPassword(bool confirm, std::string &password) {
    if (!ReadHiddenLine("password: ", password)) {
        Failure("", "-p needs a terminal to ask on (use --password-file)");
        return false;
    }
    if (password.empty()) {
        Failure("", "empty password");
        return false;
    }
    if (!confirm) return true;
    std::string again;
    // An abandoned second prompt is reported as a mismatch too.
    if (!ReadHiddenLine("password again: ", again) || again != password) {
        Failure("", "the passwords do not match");
        return false;
    }
    return true;
}

}  // namespace

void FinishTarget() {
    Session::Target &target = session.target;
    if (!target.active) return;
    // Cleared before anything else, so a second call for the same target does nothing and cannot
    // count or report it twice.
    target.active = false;
    if (target.vetoed) return;
    if (target.written && !target.failed) {
        ++session.processed;
        return;
    }
    // The cause is already known in these cases. What remains is a target that ended without any
    // notification, so the reason is looked up from its path below.
    if (target.failed || target.explained || session.stopRequested) return;
#if defined(_WIN32)
    std::string reason = WhyNotWritable(target.path);
#else
    // Outside Windows a backslash is an ordinary character in a file name, so the path needs
    // slashes before the file system is asked about it.
    std::string reason = WhyNotWritable(StoredName(target.path.c_str()));
#endif
    Failure(target.path, (reason.empty() ? std::string("the file could not be written") : reason) +
                             ": not extracted");
}

void RegisterCallbacks() {
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, OnProgress);
    kqRegisterFunction(KQ_CALLBACK_OVERWRITE, OnOverwrite);
}

bool SetUpPassword(bool confirm) {
    // The session's options must be set before this call; unlike the callbacks, it does not test
    // the pointer.
    const Options &options = *session.options;
    if (!options.askPassword && options.passwordFile.empty()) return true;
    std::string password;
    bool ok = options.askPassword ? AskPassword(confirm, password)
                                  : ReadPasswordFile(options.passwordFile, password);
    if (!ok) {
        // The failed prompt has already raised 2; the stop code is raised on top, and the more
        // serious one stands.
        if (Interrupted()) Raise(kExitStopped);
        return false;
    }
    int16_t set = kqSetPassword(password.c_str());
    // The copy here is wiped; the library keeps its own.
    for (char &c : password)
        c = '\0';
    if (set != KQ_OK) {
        FailureCode("", set);
        return false;
    }
    // Set only once the library has accepted the password. From then on AskPasswordFor no longer
    // prompts.
    session.passwordGiven = true;
    return true;
}

}  // namespace kq::cli
