// progress.h -- the progress bar on standard error
#ifndef KQ_CLI_PROGRESS_H
#define KQ_CLI_PROGRESS_H

#include <cstdint>
#include <string>

namespace kq::cli {

// Turns the bar on (only when standard error is a terminal and -q was not
// given) for work of total bytes (0: unknown, then no time left is shown).
void StartProgress(bool wanted, std::uint64_t total);
// The current member and the bytes of it done so far; redraws at most ten
// times a second.
void UpdateProgress(const std::string &name, std::uint64_t memberDone);
// The current member is finished: its bytes count as done.
void FinishMember(std::uint64_t memberSize);
// Wipes the bar from the terminal line (before any other output).
void ClearProgress();
void StopProgress();

}  // namespace kq::cli

#endif
