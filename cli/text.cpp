// text.cpp -- the words and forms of what the archiver shows
#include "cli/text.h"

#include <cstdio>

#include "kq.h"

namespace kq::cli {

namespace {

// Turns result codes, names and counts into the text the archiver shows. ErrorText searches a
// fixed table of these pairs, while the SafeName family rewrites a string byte by byte so that
// control bytes reach the terminal as visible escapes. SafeHostPath builds on SafeName, piece by
// piece, where the host allows '\' inside a name. The functions keep no state, so they can be
// called in any order.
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

}  // namespace

const char *ErrorText(int code) {
    for (const CodeText &entry : kErrorTexts) {
        if (entry.code == code) return entry.text;
    }
    // Reached by a code without a row in the table, so callers get a text for every code and never
    // null.
    return "unexpected error";
}

std::string SafeName(const char *name) {
    std::string shown;
    for (const char *p = name; *p != '\0'; ++p) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test below
        // as control bytes; the cast keeps them as they are.
        auto byte = static_cast<unsigned char>(*p);
        if (byte == '\\') {
            shown.push_back('/');
        } else if (byte < 0x20 || byte == 0x7f) {
            // Holds "\x1b" and its terminator, 5 bytes, with room to spare.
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
    // SafeName would turn a '\' into '/', so it gets the pieces between them: a\b/c is shown from
    // "a" and "b/c" with the '\' put back.
    for (std::size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', start)) {
        shown += SafeName(path.substr(start, at - start)) + "\\";
        start = at + 1;
    }
    return shown + SafeName(path.substr(start));
#endif
}

std::string Grouped(std::uint64_t value) {
    // kqFormatLong takes a signed 32-bit number, so larger values are grouped below.
    if (value <= static_cast<std::uint64_t>(INT32_MAX))
        return kqFormatLong(static_cast<std::int32_t>(value));
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits is left: 4294967296 has ten, so commas
        // come before indexes 1, 4 and 7, giving 4,294,967,296.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace kq::cli
