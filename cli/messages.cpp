// messages.cpp -- exit codes, the text of every result code, safe names, numbers, reports
#include "cli/messages.h"

#include <cstdio>

#include "cli/progress.h"
#include "kq.h"

namespace kq::cli {

namespace {

struct CodeText {
    int code;
    const char *text;
};

constexpr CodeText kErrorTexts[] = {
    {KQ_ERR_FAILED, "the operation failed"},
    {KQ_ERR_NO_MEMORY, "not enough memory"},
    {KQ_ERR_NO_FILE, "no such file"},
    {KQ_ERR_NOT_ARCHIVE, "not an archive (no member header found)"},
    {KQ_ERR_BAD_HEADER, "damaged member header"},
    {KQ_ERR_CRC, "damaged data (CRC mismatch)"},
    {KQ_ERR_BAD_HANDLE, "cannot open the file"},
    {KQ_ERR_VERSION, "the member needs a newer version of kq"},
    {KQ_ERR_END_OF_ARCHIVE, "unexpected end of the archive"},
    {KQ_ERR_BUSY, "the library is busy with another archive"},
    {KQ_ERR_SHORT_READ, "the data ends too early (truncated)"},
    {KQ_ERR_SHORT_WRITE, "could not write everything (is the disk full?)"},
    {KQ_ERR_INVALID_ARG, "invalid name or pattern"},
    {KQ_ERR_WORK_FILE, "the work file could not be created or put in place"},
    {KQ_ERR_NOT_PACKED, "the data did not compress"},
    {KQ_ERR_NO_HANDLES, "too many files open"},
    {KQ_ERR_TOO_LARGE, "file too large for an archive member (4 GiB - 1 at most)"},
    {KQ_ERR_BAD_NAME, "name empty or too long"},
    {KQ_ERR_OFFSET_RANGE, "offset beyond 2 GiB - 1, the most a 32-bit offset reaches"},
    {KQ_ERR_PASSWORD, "wrong password"},
    {KQ_ERR_CANCELLED, "stopped by the user"},
    {KQ_ERR_DISK_FULL, "the disk is full"},
    {KQ_ERR_UNSUPPORTED, "not supported"},
    {KQ_ERR_NO_SPACE, "not enough free space for the expanded member"},
    {KQ_ERR_ARCHIVE_IN_USE, "is being updated by another program"},
};

int exitStatus = kExitOk;
bool quietOutput = false;

// Exit codes by seriousness: a stop outranks everything, then memory, the
// command line, a fatal error and a warning.
int Rank(int exitCode) {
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

const char *ErrorText(int code) {
    for (const CodeText &entry : kErrorTexts) {
        if (entry.code == code) return entry.text;
    }
    return "unexpected error";
}

std::string SafeName(const char *name) {
    std::string shown;
    for (const char *p = name; *p != '\0'; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        if (byte == '\\') {
            shown.push_back('/');
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown.push_back(static_cast<char>(byte));
        }
    }
    return shown;
}

std::string SafeName(const std::string &name) {
    return SafeName(name.c_str());
}

std::string SafeHostPath(const std::string &path) {
#if defined(_WIN32)
    return SafeName(path);
#else
    std::string shown;
    std::size_t start = 0;
    for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', start)) {
        shown += SafeName(path.substr(start, at - start)) + "\\";
        start = at + 1;
    }
    return shown + SafeName(path.substr(start));
#endif
}

std::string Grouped(std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(INT32_MAX))
        return kqFormatLong(static_cast<std::int32_t>(value));
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

void Raise(int exitCode) {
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
    if (quietOutput) return;
    ClearProgress();
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void SetQuiet(bool quiet) {
    quietOutput = quiet;
}

}  // namespace kq::cli
