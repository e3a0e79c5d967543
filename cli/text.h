// text.h -- the words and forms of what the archiver shows: result-code texts, safe names, numbers
#ifndef KQ_CLI_TEXT_H
#define KQ_CLI_TEXT_H

#include <cstdint>
#include <string>

namespace kq::cli {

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

}  // namespace kq::cli

#endif
