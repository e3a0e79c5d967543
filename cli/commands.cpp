// commands.cpp -- the archiver's verbs: add, list, test, extract, delete
#include "cli/commands.h"

#include <cerrno>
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
#include "cli/text.h"
#include "cli/walk.h"
#include "kq.h"

namespace kq::cli {

namespace {

namespace fs = std::filesystem;

// Members are selected by the shell's rules, by the whole stored path for a
// pattern with a directory part: "kq d a.arq coll/a/x.txt" must not also
// delete coll/b/x.txt, and "kq x a.arq x.txt" extracts every x.txt.  A
// stopped update leaves the archive as it was.
constexpr int32_t kSelectFlags = KQ_ARCHIVE_SHELL_PATTERNS | KQ_ARCHIVE_DISCARD_ON_CANCEL;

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
bool ProcessAndClose(const std::string &archive) {
    int16_t processed = kqProcessArchive();
    StopProgress();
    if (processed == KQ_ERR_CANCELLED && session.stopApplied) {
        // Reported by the caller.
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

// Queues, ahead of the requests that select members, one request for each
// -x pattern that claims the members it matches and leaves them alone (the
// first request in queue order that matches a member is the one that
// counts): in a read-only run a deletion, which does nothing there; in a
// rebuilding one an extraction, which the ProgressCallback vetoes, so that
// the member is kept.
void QueueExclusions(bool rebuilding) {
    for (const std::string &pattern : session.options->excludes) {
        int16_t queued = rebuilding ? kqExtract(pattern.c_str(), "") : kqDelete(pattern.c_str());
        if (queued != KQ_OK) FailureCode(pattern, queued);
    }
}

// Counts the members each pattern selects by a run that vetoes every
// extraction, so that a pattern that matches nothing can be named and the
// bytes to come are known for the progress bar.  False when the archive
// cannot be read.
bool Probe(const std::string &archive, int32_t flags, const std::vector<std::string> &patterns,
           std::uint64_t &bytes) {
    bytes = 0;
    const std::vector<std::string> &excludes = session.options->excludes;
    // The probe extracts nothing: workers would decode every member ahead
    // for it in vain, on the processors the run proper then needs.
    kqSetThreads(1);
    struct Restore {
        ~Restore() { kqSetThreads(session.options->threads); }
    } restore;
    for (const std::string &pattern : patterns) {
        if (!Open(archive, flags | KQ_ARCHIVE_EXTRACT_ONLY)) return false;
        session.probing = true;
        session.probeCount = 0;
        QueueExclusions(false);
        int16_t queued = kqExtract(pattern.c_str(), "");
        if (queued == KQ_OK) kqProcessArchive();
        kqCloseArchive();
        session.probing = false;
        if (session.stopApplied) return false;
        if (queued != KQ_OK) {
            FailureCode(pattern, queued);
        } else if (session.probeCount == 0 && pattern != "*") {
            Failure(pattern, excludes.empty() ? "no member matches"
                                              : "no member matches that -x does not exclude");
        }
        bytes += session.probeBytes;
        session.probeBytes = 0;
    }
    return true;
}

// The library has discarded the stopped run, and removed an archive that it
// created for it (only while it was still the very file it made).
void ReportStop(const std::string &archive) {
    std::string file = ArchiveFileName(archive);
    Raise(kExitStopped);
    ClearProgress();
    std::fprintf(stderr, "kq: stopped: %s is as it was\n", SafeName(file).c_str());
}

// ---- a ------------------------------------------------------------------

std::string ErrnoReason(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::error_code(errno, std::generic_category()).message();
    std::fclose(file);
    return "the library passed it over";
}

std::uint64_t changedFiles = 0;

// Names every file the walk expected that the run did not store, and every
// one that changed between the walk and the end of its reading.
void CheckStored(const std::vector<AddRequest> &requests) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
        std::size_t added = i < session.addDone.size() ? session.addDone[i] : 0;
        std::size_t expected = requests[i].files.size();
        for (const FileToAdd &file : requests[i].files)
            if (session.upToDate.count(file.stored) != 0) --expected;
        for (const FileToAdd &file : requests[i].files) {
            // -u kept its member: the file is not newer.
            if (session.upToDate.count(file.stored) != 0) continue;
            auto stored = session.storedSizes.find(file.stored);
            if (stored == session.storedSizes.end()) {
                // Stored names are only foreseen; a request that added all
                // its files added this one under another.
                if (added < expected)
                    PathWarning(file.path, ErrnoReason(file.path) + ": not added");
                continue;
            }
            std::error_code error;
            std::uintmax_t size = fs::file_size(FsPath(file.path), error);
            bool changed = error || size != file.size || stored->second != file.size;
            if (!changed)
                changed = fs::last_write_time(FsPath(file.path), error) != file.time || error;
            if (changed) ++changedFiles;
            if (changed)
                PathWarning(file.path,
                            "changed while being read: the member may hold neither the old nor the "
                            "new contents");
        }
    }
}

// One run over a group of requests; false when it was stopped.
bool AddGroup(const std::string &archive, int32_t flags, const std::vector<AddRequest> &requests) {
    if (requests.empty()) return true;
    if (!Open(archive, flags)) {
        if (!session.stopApplied) return true;
        ReportStop(archive);  // stopped while waiting for another program
        return false;
    }
    bool queuedAll = true;
    for (const AddRequest &request : requests) {
        int16_t queued = kqAdd(request.pattern.c_str());
        if (queued != KQ_OK) {
            FailureCode(request.pattern, queued);
            queuedAll = false;
        }
    }
    session.addDone.clear();
    std::uint64_t before = session.processed;
    bool done = ProcessAndClose(archive);
    // A run that failed left the archive as it was.
    if (!done) session.processed = before;
    if (session.stopApplied) {
        ReportStop(archive);
        return false;
    }
    if (done && queuedAll) CheckStored(requests);
    return true;
}

std::string Counted(std::uint64_t count, const char *one, const char *many) {
    return Grouped(count) + " " + (count == 1 ? one : many);
}

void Add(const Options &options) {
    std::string file = ArchiveFileName(options.archive);
    std::error_code error;
    bool existed = fs::exists(FsPath(file), error);
    WalkOptions walk;
    walk.recurse = options.recurse;
    walk.followLinks = options.followLinks;
    walk.archive = file;
    walk.excludes = &options.excludes;
    AddPlan plan;
    // On Windows the walker takes only '\' between directories.
    std::vector<std::string> operands;
    for (const std::string &operand : options.operands)
        operands.push_back(HostPath(operand));
    PlanAdd(operands, walk, plan);
    for (const std::vector<AddRequest> *group : {&plan.recursive, &plan.plain})
        for (const AddRequest &request : *group)
            for (const FileToAdd &planned : request.files)
                session.plannedSizes[planned.stored] = planned.size;
    int32_t flags = kSelectFlags | (options.update ? KQ_ARCHIVE_UPDATE : 0) |
                    (options.store ? KQ_ARCHIVE_STORE : 0) |
                    (options.excludes.empty() ? 0 : KQ_ARCHIVE_ASK_ADDITIONS);
    for (const std::string &directory : plan.emptyDirectories)
        PathWarning(directory, "empty directory: not stored (an archive holds files only)");
    if (!plan.recursive.empty() || !plan.plain.empty()) {
        if (!SetUpPassword(true)) return;
        StartProgress(ProgressWanted(), plan.bytes);
        if (!AddGroup(options.archive, flags | KQ_ARCHIVE_SUBDIRECTORIES, plan.recursive)) return;
        StartProgress(ProgressWanted(), plan.bytes);
        if (!AddGroup(options.archive, flags, plan.plain)) return;
    }
    if (ExitStatus() >= kExitFatal) {
        // A failed addition leaves no new archive behind, and says what it
        // did to an existing one.
        if (!existed && fs::exists(FsPath(file), error)) {
            fs::remove(FsPath(file), error);
            if (session.processed > 0) Note(file, "not created, since not all could be added");
        } else if (session.processed > 0) {
            Note(file, Counted(session.processed, "file", "files") +
                           " added, but not all that was asked");
        }
        return;
    }
    if (!existed && session.processed == 0 && fs::exists(FsPath(file), error))
        fs::remove(FsPath(file), error);
    std::string summary =
        "added " + Counted(session.processed, "file", "files") + " to " + SafeName(file);
    if (changedFiles > 0)
        summary += " (" + Counted(changedFiles, "file", "files") + " changed while being read)";
    if (options.update) summary += "; " + Grouped(session.upToDate.size()) + " up to date";
    // As the runs passed them over; the walk left out the same files.
    if (session.excluded > 0) summary += "; " + Grouped(session.excluded) + " excluded";
    if (!plan.emptyDirectories.empty())
        summary += "; " +
                   Counted(plan.emptyDirectories.size(), "empty directory", "empty directories") +
                   " not stored";
    Say(summary);
}

// ---- l, t: member by member -------------------------------------------------

// The member's name exactly as its header holds it: '/' between directories,
// and all of it when a NUL stands inside.
std::string HeaderName(const MemberBlock &block) {
    std::size_t length = block.nameLength > 0 ? static_cast<std::size_t>(block.nameLength) : 0;
    if (length >= sizeof block.name) length = sizeof block.name - 1;
    std::string name(block.name, length);
    if (name.find('\0') == std::string::npos) name = block.name;
    for (char &c : name)
        if (c == '\\') c = '/';
    return name;
}

// Selects the members that l and t visit: those the patterns take (all
// without patterns) and -x does not; counts each pattern's matches so that
// one that matches nothing can be named.
class MemberFilter {
  public:
    explicit MemberFilter(const Options &options)
        : options_(options), matches_(options.operands.size(), 0) {}

    bool Takes(const MemberBlock &block) {
        std::string name = HeaderName(block);
        bool taken = options_.operands.empty();
        for (std::size_t i = 0; i < options_.operands.size(); ++i) {
            if (MemberPatternMatches(options_.operands[i], name)) {
                ++matches_[i];
                taken = true;
            }
        }
        return taken && !AnyPatternMatches(options_.excludes, name);
    }

    // Names each pattern that matched no member.
    void ReportUnmatched() const {
        for (std::size_t i = 0; i < options_.operands.size(); ++i)
            if (matches_[i] == 0) Failure(options_.operands[i], "no member matches");
    }

  private:
    const Options &options_;
    std::vector<std::uint64_t> matches_;
};

// Walks the members of an archive with the member functions; visit gets
// each header with the stream standing at the member's data.  False when
// the archive could not be read to its end (reported).
template <class Visit>
bool EachMember(const std::string &archive, Visit visit) {
    std::string file = ArchiveFileName(archive);
    std::error_code error;
    if (!fs::exists(FsPath(file), error)) {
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

// Bytes that are not part of a well-formed UTF-8 sequence (no overlong
// forms, no surrogates, nothing past U+10FFFF): the length of the sequence
// at text[at], or 0 when the byte there begins none.
std::size_t Utf8SequenceAt(const std::string &text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(at);
    if (first < 0x80) return 1;
    std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
    if (length == 0 || first > 0xF4 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    unsigned char second = byte(at + 1);
    if (first == 0xE0 && second < 0xA0) return 0;  // overlong
    if (first == 0xED && second > 0x9F) return 0;  // a surrogate
    if (first == 0xF0 && second < 0x90) return 0;  // overlong
    if (first == 0xF4 && second > 0x8F) return 0;  // past U+10FFFF
    return length;
}

// A JSON string for bytes: well-formed UTF-8 as it stands, '"', '\\' and
// control characters escaped, and every other byte as the lone surrogate
// \udcXX (XX its value), which Python's "surrogateescape" turns back into
// that byte.  valid tells whether no byte needed that.
std::string JsonString(const std::string &text, bool &valid) {
    std::string out = "\"";
    valid = true;
    char escape[8];
    for (std::size_t at = 0; at < text.size();) {
        auto c = static_cast<unsigned char>(text[at]);
        std::size_t length = Utf8SequenceAt(text, at);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", c);
            out += escape;
            valid = false;
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + '"';
}

// Seconds since 1970 as ISO 8601 UTC, by the civil calendar (no time_t
// limits on any host).
std::string IsoTime(std::uint32_t time) {
    std::int64_t days = time / 86400;
    std::uint32_t seconds = time % 86400;
    days += 719468;
    std::int64_t era = days / 146097;
    auto dayOfEra = static_cast<std::uint32_t>(days - era * 146097);
    std::uint32_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::uint32_t monthIndex = (5 * dayOfYear + 2) / 153;
    std::uint32_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    std::uint32_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    char text[32];
    // A member's times end in 2106: the year has four digits.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02uZ", static_cast<int>(year),
                  month, day, seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

const char *MethodName(int32_t method);

// One line of JSON for one member.
void PrintJsonMember(const MemberBlock &block) {
    std::string name = HeaderName(block);
    bool valid = true;
    std::string json = "{\"name\":" + JsonString(name, valid);
    if (!valid) {
        json += ",\"name_hex\":\"";
        char hex[4];
        for (char c : name) {
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
            json += hex;
        }
        json += '"';
    }
    char rest[256];
    std::snprintf(rest, sizeof rest,
                  ",\"size\":%u,\"packed\":%u,\"method\":\"%s\",\"method_code\":%d,"
                  "\"time\":\"%s\",\"crc\":\"%08x\",\"enciphered\":%s}",
                  block.uncompressedSize, block.compressedSize, MethodName(block.method),
                  static_cast<int>(block.method), IsoTime(block.fileTime).c_str(), block.storedCrc,
                  (block.flags & KQ_FLAG_ENCIPHERED) != 0 ? "true" : "false");
    json += rest;
    std::puts(json.c_str());
}

void List(const Options &options) {
    if (!options.json)
        std::printf("%14s %14s %5s %-7s %-16s %-8s   %s\n", "Size", "Packed", "Ratio", "Method",
                    "Date       Time", "CRC-32", "Name");
    std::uint64_t size = 0;
    std::uint64_t packed = 0;
    std::uint64_t count = 0;
    MemberFilter filter(options);
    bool whole = EachMember(options.archive, [&](MemberBlock &block) {
        if (!filter.Takes(block)) return true;
        if (options.json) {
            PrintJsonMember(block);
            return true;
        }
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
    if (whole) filter.ReportUnmatched();
    if (options.json) return;
    std::printf("%14s %14s %5s %-7s %-16s %-8s   %s member%s\n", Grouped(size).c_str(),
                Grouped(packed).c_str(), Percent(packed, size).c_str(), "", "", "",
                Grouped(count).c_str(), count == 1 ? "" : "s");
}

// Whether the password given fits an enciphered member, by the check value
// its header keeps: the buffer cipher's check value of the stored CRC,
// whose two low bytes are the header's check bytes.
bool PasswordFits(const MemberBlock &block) {
    if ((block.flags & KQ_FLAG_ENCIPHERED) == 0 || !session.passwordGiven) return true;
    if (kqBuf2BufInit() != KQ_OK) return true;
    auto check =
        static_cast<uint32_t>(kqBufEncrypt(nullptr, 0, static_cast<int32_t>(block.storedCrc)));
    kqBuf2BufClose();
    return (check & 0xFF) == block.headerBytes[1] && ((check >> 8) & 0xFF) == block.headerBytes[2];
}

void Test(const Options &options) {
    if (!SetUpPassword(false)) return;
    std::uint64_t total = 0;
    if (ProgressWanted()) {
        MemberFilter sizes(options);
        EachMember(options.archive, [&](MemberBlock &block) {
            if (sizes.Takes(block)) total += block.compressedSize;
            return true;
        });
    }
    if (ExitStatus() != kExitOk) return;
    StartProgress(ProgressWanted(), total);
    std::uint64_t members = 0;
    std::uint64_t damaged = 0;
    MemberFilter filter(options);
    bool whole = EachMember(options.archive, [&](MemberBlock &block) {
        if (!filter.Takes(block)) return true;
        if (!PasswordFits(block)) {
            FinishMember(block.compressedSize);
            ++members;
            ++damaged;
            Failure(block.name, "wrong password");
            return true;
        }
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
    if (whole) filter.ReportUnmatched();
    std::string file = SafeName(ArchiveFileName(options.archive));
    if (whole && damaged == 0) {
        Say(file + ": " + Grouped(members) + " member" + (members == 1 ? "" : "s") + " OK");
    } else if (damaged > 0) {
        Failure(ArchiveFileName(options.archive),
                Grouped(damaged) + " of " + Grouped(members) + " members failed the test");
    }
}

// ---- x, d ------------------------------------------------------------------

std::vector<std::string> PatternsOrAll(const Options &options) {
    if (options.operands.empty()) return {"*"};
    return options.operands;
}

// One extraction run; a run that stops at a damaged member is run again
// from the member after it, so that the rest are still extracted.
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
    std::string destination = options.outputDirectory;
    if (!destination.empty()) {
        std::string reason;
        // A bare drive is asked about as its current directory ("C:.").
        if (!DestinationWritable(IsBareDrive(destination) ? destination + "." : destination,
                                 reason)) {
            Failure(destination, reason + ": nothing extracted");
            return;
        }
        // A bare drive keeps its meaning, the current directory of that drive.
        if (destination.back() != '/' && destination.back() != '\\' && !IsBareDrive(destination))
            destination += '/';
        destination = HostPath(destination);
    }
    std::string file = ArchiveFileName(options.archive);
    session.resumeAfter = 0;
    for (;;) {
        session.ordinal = 0;
        session.target = Session::Target{};
        if (!Open(options.archive, flags | KQ_ARCHIVE_EXTRACT_ONLY)) return;
        QueueExclusions(false);
        for (const std::string &pattern : patterns) {
            int16_t queued = kqExtract(pattern.c_str(), destination.c_str());
            if (queued != KQ_OK) FailureCode(pattern, queued);
        }
        StartProgress(ProgressWanted(), bytes);
        int16_t processed = kqProcessArchive();
        StopProgress();
        // The expansion that failed may have told of its member's end first.
        bool damagedMember = processed == KQ_ERR_FAILED && session.target.active &&
                             (session.target.failed || !session.target.written);
        if (damagedMember) {
            if (!session.target.failed) Failure(session.target.path, "damaged data: not extracted");
            session.target.active = false;
        } else {
            FinishTarget();
            if (processed == KQ_ERR_FAILED) {
                Failure(file, "a member header is damaged: the members after it cannot be read");
            } else if (processed != KQ_OK) {
                FailureCode(file, processed);
            }
        }
        kqCloseArchive();
        if (session.stopApplied || !damagedMember || session.ordinal <= session.resumeAfter) break;
        session.resumeAfter = session.ordinal;
    }
    if (session.stopApplied) {
        Raise(kExitStopped);
        std::fprintf(stderr, "kq: stopped\n");
        return;
    }
    std::string count = Counted(session.processed, "file", "files");
    if (ExitStatus() >= kExitFatal) {
        Note(file, "extracted " + count + ", not all that was asked");
        return;
    }
    Say("extracted " + count);
}

void Delete(const Options &options) {
    int32_t flags = kSelectFlags | KQ_ARCHIVE_SUBDIRECTORIES;
    std::uint64_t bytes = 0;
    std::string file = ArchiveFileName(options.archive);
    std::error_code error;
    if (!fs::exists(FsPath(file), error)) {
        FailureCode(file, KQ_ERR_NO_FILE);
        return;
    }
    if (!SetUpPassword(false)) return;
    if (!Probe(options.archive, flags, options.operands, bytes)) {
        if (session.stopApplied) ReportStop(options.archive);
        return;
    }
    if (!Open(options.archive, flags)) return;
    QueueExclusions(true);
    for (const std::string &pattern : options.operands) {
        int16_t queued = kqDelete(pattern.c_str());
        if (queued != KQ_OK) FailureCode(pattern, queued);
    }
    ProcessAndClose(options.archive);
    if (session.stopApplied) {
        ReportStop(options.archive);
        return;
    }
    std::string count = Counted(session.processed, "member", "members");
    if (ExitStatus() >= kExitFatal) {
        Note(file, "deleted " + count + ", not all that was asked");
        return;
    }
    Say("deleted " + count);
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
