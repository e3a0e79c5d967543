// fault_sweep.h -- runs a scenario with the 1st, 2nd, 3rd ... allocation or read failing
#ifndef KQ_TESTS_SUPPORT_FAULT_SWEEP_H
#define KQ_TESTS_SUPPORT_FAULT_SWEEP_H

#include <cstdint>
#include <functional>

namespace kq::test {

// The fault a sweep injects.  The read faults exist in the POSIX host's
// test builds only (KQ_HOST_READ_FAULTS); elsewhere a sweep of them fails.
enum class Fault {
    kAllocation,      // the heap refuses the nth allocation
    kRead,            // the nth read fails once
    kReadFromThenOn,  // the nth read fails, and every read after it
    kListingRead,     // the nth read of a directory listing fails
};

// One run of a sweep, as its check sees it.
struct SweepRun {
    // The nth allocation or read from the run's start was made to fail.
    std::uint64_t n;
    // The run came as far as that allocation or read.  The last run of a
    // sweep is the one that did not: the scenario went through whole.
    bool reached;
    // The failed allocation's or read's number as heap_testing::Requests,
    // host_testing::Reads or ListingReads count them.
    std::uint64_t failing;
    // Heap blocks live before the run (and before its prepare step).
    std::uint64_t live;
};

// Runs scenario with the nth allocation or read failing, for n = 1, 2, ...
// until a run no longer reaches point n.  After each run the fault is off
// again and check judges the run, inside a trace that names n ("allocation
// 3 refused"), so that a failed expectation says which point it was.  The
// sweep stops after the first run whose check fails, and fails when a run
// still reaches its point at n = limit.  Returns the number of runs that
// reached their point.
std::uint64_t SweepFaults(Fault fault, const std::function<void()> &scenario,
                          const std::function<void(const SweepRun &)> &check,
                          std::uint64_t limit = 10000);
// The same, with prepare run before each run while no fault is armed (files
// written, streams opened: whatever the sweep is not about).
std::uint64_t SweepFaults(Fault fault, const std::function<void()> &prepare,
                          const std::function<void()> &scenario,
                          const std::function<void(const SweepRun &)> &check,
                          std::uint64_t limit = 10000);

}  // namespace kq::test

#endif
