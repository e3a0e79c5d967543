// work_names.h -- names for the archive runs' work files, and the numbering
// state they are drawn from
#ifndef KQ_UTIL_WORK_NAMES_H
#define KQ_UTIL_WORK_NAMES_H

#include <cstddef>
#include <cstdint>

namespace kq {

// Work-file numbers have five digits, 1 to kLastWorkNumber.  A process
// starts at a number of its own, drawn at its first work name, so that runs
// of different processes in one directory rarely try the same names; each
// name tried takes the next number, and after the last comes the first
// again, so that a process never runs out of names.
constexpr std::uint32_t kLastWorkNumber = 99999;
struct WorkNameState {
    std::uint32_t workCounter = 0;  // the number tried last
    bool started = false;           // workCounter holds a number (drawn or set)
};
extern WorkNameState workNameState;

// A new heap string naming a file in directory that does not exist yet, or
// null.  prefix: at most 3 characters, "KQ" when empty.  refused, when
// given, tells whether null came from the heap rather than from the names.
char *MakeWorkName(const char *directory, const char *prefix, bool *refused = nullptr);
// Writes number as "%05u.$$$" into buffer (at least kWorkNumberSize bytes).
constexpr std::size_t kWorkNumberSize = 15;  // the longest 32-bit value, ".$$$" and NUL
void FormatWorkNumber(char *buffer, std::uint32_t number);
// True when the file-name part of path has the form of the archive runs'
// work files, KQ, five digits and .$$$ (letters in any case).
bool IsWorkFileName(const char *path);

}  // namespace kq

#endif
