// commands.cpp -- the archiver's verbs: add, list, test, extract, delete
#include "cli/commands.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "kq.h"

namespace kq::cli {

namespace {

namespace fs = std::filesystem;

// Selection by whole path is always on: "kq d a.arq coll/a/x.txt" must not
// also delete coll/b/x.txt.
constexpr int32_t kSelectFlags = KQ_ARCHIVE_MATCH_PATHS;

bool HasWildcard(const std::string &text) {
    return text.find_first_of("*?[") != std::string::npos;
}

// A pattern that matches exactly the file named: each wildcard character
// of its file-name part becomes a set holding just that character.
std::string LiteralPattern(const std::string &path) {
    std::size_t lastSeparator = path.find_last_of("/\\");
    std::size_t start = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    std::string pattern = path.substr(0, start);
    for (std::size_t i = start; i < path.size(); ++i) {
        char c = path[i];
        if (c == '*' || c == '?' || c == '[') {
            pattern += std::string("[") + c + "]";
        } else {
            pattern.push_back(c);
        }
    }
    return pattern;
}

// The archive's file name as the library opens it: ".arq" is added to a
// name whose last component has no dot.
std::string ArchiveFileName(const std::string &name) {
    std::size_t lastSeparator = name.find_last_of("/\\");
    std::size_t start = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    if (name.find('.', start) == std::string::npos) return name + ".arq";
    return name;
}

bool ProgressWanted() {
    return !session.options->quiet;
}

// Opens the archive, reporting a failure by the archive's name.
bool Open(const std::string &archive, int32_t flags) {
    int16_t opened = kqOpenArchive(archive.c_str(), flags);
    if (opened == KQ_OK) return true;
    if (opened == KQ_ERR_CANCELLED) {
        Raise(kExitStopped);
        return false;
    }
    FailureCode(ArchiveFileName(archive), opened);
    return false;
}

// Runs the queued requests and closes the archive; reports what the
// results say and the library did not already report by notification.
// True when both succeeded.
bool ProcessAndClose(const std::string &archive) {
    int16_t processed = kqProcessArchive();
    StopProgress();
    if (processed == KQ_ERR_FAILED && !session.currentMember.empty()) {
        if (!session.currentReported) Failure(session.currentMember, "could not be extracted");
    } else if (processed == KQ_ERR_TOO_LARGE && session.currentReported) {
        // The file's own line says why; this one what became of the archive.
        Failure(ArchiveFileName(archive), "nothing added: the archive is as it was");
    } else if (processed != KQ_OK) {
        FailureCode(ArchiveFileName(archive), processed);
    }
    int16_t closed = kqCloseArchive();
    if (closed != KQ_OK) FailureCode(ArchiveFileName(archive), closed);
    return processed == KQ_OK && closed == KQ_OK;
}

// Counts the members each pattern selects by a run that vetoes every
// extraction, so that a pattern that matches nothing can be named and the
// bytes to come are known for the progress bar.  False when the archive
// cannot be read.
bool Probe(const std::string &archive, int32_t flags, const std::vector<std::string> &patterns,
           std::uint64_t &bytes) {
    bytes = 0;
    for (const std::string &pattern : patterns) {
        if (!Open(archive, flags | KQ_ARCHIVE_EXTRACT_ONLY)) return false;
        session.probing = true;
        session.probeCount = 0;
        int16_t queued = kqExtract(pattern.c_str(), "");
        if (queued == KQ_OK) kqProcessArchive();
        kqCloseArchive();
        session.probing = false;
        if (session.stopApplied) return false;
        if (queued != KQ_OK) {
            FailureCode(pattern, queued);
        } else if (session.probeCount == 0 && pattern != "*") {
            Failure(pattern, "no member matches");
        }
        bytes += session.probeBytes;
        session.probeBytes = 0;
    }
    return true;
}

// Removes an archive that this command created and then stopped.
void ReportStop(const std::string &archive, bool existed) {
    std::string file = ArchiveFileName(archive);
    std::error_code ignored;
    if (!existed) fs::remove(file, ignored);
    Raise(kExitStopped);
    ClearProgress();
    std::fprintf(stderr, "kq: stopped: %s is as it was\n", SafeName(file).c_str());
}

// ---- a ------------------------------------------------------------------

struct AddPlan {
    std::vector<std::string> recursive;  // run with subdirectories: relative paths
    std::vector<std::string> plain;      // wildcard patterns without -r: bare names
    std::uint64_t bytes = 0;             // known size of what is to be added
};

std::uint64_t TreeBytes(const fs::path &root) {
    std::uint64_t total = 0;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied,
                                          error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code ignored;
        if (walk->is_regular_file(ignored)) total += walk->file_size(ignored);
    }
    return total;
}

// Everything below a directory; on Windows only '\' separates directories
// in the library's names.
#if defined(_WIN32)
constexpr const char *kTreePattern = "\\*";
#else
constexpr const char *kTreePattern = "/*";
#endif

// Sorts the arguments: a directory means its tree and a file itself, both
// under relative paths; a wildcard pattern is searched in subdirectories
// only under -r, and without it goes to a run that stores bare names.
bool PlanAdd(const Options &options, AddPlan &plan) {
    bool ok = true;
    for (const std::string &operand : options.operands) {
        std::string path = HostPath(operand);
        std::error_code error;
        while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
            path.pop_back();
        // A name that exists is taken as it stands, wildcard characters and all.
        if (fs::is_directory(path, error)) {
            plan.recursive.push_back(path + kTreePattern);
            plan.bytes += TreeBytes(path);
            continue;
        }
        if (fs::is_regular_file(path, error)) {
            plan.bytes += fs::file_size(path, error);
            // A name without wildcards is never searched for below: it keeps
            // its relative path in the run with subdirectories.
            plan.recursive.push_back(LiteralPattern(path));
            continue;
        }
        if (!HasWildcard(path)) {
            Failure(path, "no such file");
            ok = false;
            continue;
        }
        (options.recurse ? plan.recursive : plan.plain).push_back(path);
    }
    return ok;
}

// One run over a group of patterns; false when it was stopped.  A run that
// failed added nothing: its files leave the count, and its patterns are not
// said to have found nothing.
bool AddGroup(const std::string &archive, int32_t flags, const std::vector<std::string> &patterns) {
    if (patterns.empty()) return true;
    bool existed = fs::exists(ArchiveFileName(archive));
    if (!Open(archive, flags)) return true;
    for (const std::string &pattern : patterns) {
        int16_t queued = kqAdd(pattern.c_str());
        if (queued != KQ_OK) FailureCode(pattern, queued);
    }
    session.emptyPatterns.clear();
    std::uint64_t before = session.processed;
    bool done = ProcessAndClose(archive);
    if (session.stopApplied) {
        ReportStop(archive, existed);
        return false;
    }
    if (!done) {
        session.processed = before;
        return true;
    }
    for (const std::string &pattern : session.emptyPatterns)
        Failure(pattern, "no file found");
    return true;
}

void Add(const Options &options) {
    AddPlan plan;
    PlanAdd(options, plan);
    if (plan.recursive.empty() && plan.plain.empty()) return;
    if (!SetUpPassword(true)) return;
    StartProgress(ProgressWanted(), plan.bytes);
    if (!AddGroup(options.archive, kSelectFlags | KQ_ARCHIVE_SUBDIRECTORIES, plan.recursive))
        return;
    StartProgress(ProgressWanted(), plan.bytes);
    if (!AddGroup(options.archive, kSelectFlags, plan.plain)) return;
    Say("added " + Grouped(session.processed) + " file" + (session.processed == 1 ? "" : "s") +
        " to " + SafeName(ArchiveFileName(options.archive)));
}

// ---- l, t: member by member -------------------------------------------------

// Walks the members of an archive with the member functions; visit gets
// each header with the stream standing at the member's data.  False when
// the archive could not be read to its end (reported).
template <class Visit>
bool EachMember(const std::string &archive, Visit visit) {
    std::string file = ArchiveFileName(archive);
    std::error_code error;
    if (!fs::exists(file, error)) {
        FailureCode(file, KQ_ERR_NO_FILE);
        return false;
    }
    int32_t handle = kqOpenFile(file.c_str(), KQ_OPEN_READ);
    if (handle < 0) {
        FailureCode(file, handle);
        return false;
    }
    MemberBlock block{};
    block.inputHandle = handle;
    int16_t read = kqFirst(&block);
    std::string previous;
    bool whole = true;
    while (read == KQ_OK) {
        if (Interrupted()) {
            Raise(kExitStopped);
            whole = false;
            break;
        }
        previous = block.name;
        if (!visit(block)) {
            whole = false;
            break;
        }
        read = kqNext(&block);
    }
    if (whole && read != KQ_ERR_END_OF_ARCHIVE) {
        whole = false;
        if (read == KQ_ERR_NOT_ARCHIVE || previous.empty()) {
            FailureCode(file, read);
        } else {
            Failure(file, std::string(ErrorText(read)) + " after member " + SafeName(previous));
        }
    }
    kqCloseFile(handle);
    return whole;
}

std::string Percent(std::uint64_t part, std::uint64_t whole) {
    std::uint64_t percent = whole == 0 ? 100 : part * 100 / whole;
    return std::to_string(percent) + "%";
}

std::string DateTime(std::uint32_t time) {
    std::time_t when = static_cast<std::time_t>(time);
    std::tm *local = std::localtime(&when);
    char text[32] = "(unknown time)";
    if (local != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
    return text;
}

const char *MethodName(int32_t method) {
    switch (method) {
        case KQ_METHOD_STORED:
            return "stored";
        case KQ_METHOD_COMPRESSED:
            return "packed";
        default:
            return "unknown";
    }
}

void List(const Options &options) {
    std::printf("%14s %14s %5s %-7s %-16s %-8s   %s\n", "Size", "Packed", "Ratio", "Method",
                "Date       Time", "CRC-32", "Name");
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
    std::uint64_t count = 0;
    bool whole = EachMember(options.archive, [&](MemberBlock &block) {
        bool enciphered = (block.flags & KQ_FLAG_ENCIPHERED) != 0;
        std::printf("%14s %14s %5s %-7s %-16s %08x %c %s\n",
                    Grouped(block.uncompressedSize).c_str(), Grouped(block.compressedSize).c_str(),
                    (std::to_string(kqRatio(&block)) + "%").c_str(), MethodName(block.method),
                    DateTime(block.fileTime).c_str(), block.storedCrc, enciphered ? '*' : ' ',
                    SafeName(block.name).c_str());
        size += block.uncompressedSize;
        packed += block.compressedSize;
        ++count;
        return true;
    });
    std::printf("%14s %14s %5s %-7s %-16s %-8s   %s member%s\n", Grouped(size).c_str(),
                Grouped(packed).c_str(), Percent(packed, size).c_str(), "", "", "",
                Grouped(count).c_str(), count == 1 ? "" : "s");
    (void)whole;
}

void Test(const Options &options) {
    std::uint64_t total = 0;
    if (ProgressWanted())
        EachMember(options.archive, [&](MemberBlock &block) {
            total += block.compressedSize;
            return true;
        });
    if (ExitStatus() != kExitOk) return;
    StartProgress(ProgressWanted(), total);
    std::uint64_t members = 0;
    std::uint64_t damaged = 0;
    bool whole = EachMember(options.archive, [&](MemberBlock &block) {
        int16_t tested = kqTestFile(&block);
        FinishMember(block.compressedSize);
        ++members;
        if (session.stopRequested || Interrupted()) return false;
        if (tested == KQ_OK) {
            if (options.verbose) Say("OK " + SafeName(block.name));
        } else {
            ++damaged;
            FailureCode(block.name, tested);
        }
        return true;
    });
    StopProgress();
    if (session.stopRequested || Interrupted()) {
        Raise(kExitStopped);
        return;
    }
    std::string file = SafeName(ArchiveFileName(options.archive));
    if (whole && damaged == 0) {
        Say(file + ": " + Grouped(members) + " member" + (members == 1 ? "" : "s") + " OK");
    } else if (damaged > 0) {
        Failure(ArchiveFileName(options.archive),
                Grouped(damaged) + " of " + Grouped(members) + " members damaged");
    }
}

// ---- x, d ------------------------------------------------------------------

std::vector<std::string> PatternsOrAll(const Options &options) {
    if (options.operands.empty()) return {"*"};
    return options.operands;
}

void Extract(const Options &options) {
    int32_t flags = kSelectFlags | (options.junkPaths ? 0 : KQ_ARCHIVE_SUBDIRECTORIES);
    std::vector<std::string> patterns = PatternsOrAll(options);
    std::uint64_t bytes = 0;
    if (!SetUpPassword(false)) return;
    if (!Probe(options.archive, flags, patterns, bytes)) {
        if (session.stopApplied) Raise(kExitStopped);
        return;
    }
    if (options.yesToAll) {
        session.overwrite = Overwrite::kAll;
    } else if (options.noToAll) {
        session.overwrite = Overwrite::kNever;
    } else if (!StandardInputIsTerminal()) {
        session.overwrite = Overwrite::kKeepAndReport;
    }
    // A bare drive keeps its meaning, the current directory of that drive.
    std::string destination = options.outputDirectory;
    if (!destination.empty() && destination.back() != '/' && destination.back() != '\\' &&
        !IsBareDrive(destination))
        destination += '/';
    destination = HostPath(destination);
    if (!Open(options.archive, flags | KQ_ARCHIVE_EXTRACT_ONLY)) return;
    for (const std::string &pattern : patterns) {
        int16_t queued = kqExtract(pattern.c_str(), destination.c_str());
        if (queued != KQ_OK) FailureCode(pattern, queued);
    }
    StartProgress(ProgressWanted(), bytes);
    ProcessAndClose(options.archive);
    if (session.stopApplied) {
        Raise(kExitStopped);
        std::fprintf(stderr, "kq: stopped\n");
        return;
    }
    Say("extracted " + Grouped(session.processed) + " file" + (session.processed == 1 ? "" : "s"));
}

void Delete(const Options &options) {
    int32_t flags = kSelectFlags | KQ_ARCHIVE_SUBDIRECTORIES;
    std::uint64_t bytes = 0;
    std::string file = ArchiveFileName(options.archive);
    std::error_code error;
    if (!fs::exists(file, error)) {
        FailureCode(file, KQ_ERR_NO_FILE);
        return;
    }
    if (!SetUpPassword(false)) return;
    if (!Probe(options.archive, flags, options.operands, bytes)) {
        if (session.stopApplied) ReportStop(options.archive, true);
        return;
    }
    if (!Open(options.archive, flags)) return;
    for (const std::string &pattern : options.operands) {
        int16_t queued = kqDelete(pattern.c_str());
        if (queued != KQ_OK) FailureCode(pattern, queued);
    }
    bool done = ProcessAndClose(options.archive);
    if (session.stopApplied) {
        ReportStop(options.archive, true);
        return;
    }
    // A run that failed, in its replacement too, deleted nothing.
    if (!done) return;
    Say("deleted " + Grouped(session.processed) + " member" + (session.processed == 1 ? "" : "s"));
}

}  // namespace

void RunCommand(const Options &options) {
    session.options = &options;
    SetQuiet(options.quiet);
    RegisterCallbacks();
    switch (options.verb) {
        case 'a':
            Add(options);
            break;
        case 'l':
            List(options);
            break;
        case 't':
            Test(options);
            break;
        case 'x':
            Extract(options);
            break;
        case 'd':
            Delete(options);
            break;
        default:
            break;
    }
}

}  // namespace kq::cli
