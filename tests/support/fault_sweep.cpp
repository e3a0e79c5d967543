// fault_sweep.cpp -- the sweep that fails each allocation or read of a scenario in turn
#include "tests/support/fault_sweep.h"

#include <gtest/gtest.h>

#include <string>

#include "core/heap.h"
#include "core/host.h"

namespace kq::test {

namespace {

// The count the fault's kind keeps, and arming and disarming it.
std::uint64_t Count(Fault fault) {
    switch (fault) {
        case Fault::kAllocation:
            return heap_testing::Requests();
#if defined(KQ_HOST_READ_FAULTS)
        case Fault::kRead:
        case Fault::kReadFromThenOn:
            return host::host_testing::Reads();
        case Fault::kListingRead:
            return host::host_testing::ListingReads();
#else
        default:
            break;
#endif
    }
    return 0;
}

void Arm(Fault fault, std::uint64_t n) {
    switch (fault) {
        case Fault::kAllocation:
            heap_testing::RefuseNth(n);
            break;
#if defined(KQ_HOST_READ_FAULTS)
        case Fault::kRead:
        case Fault::kReadFromThenOn:
            host::host_testing::FailNthRead(n, fault == Fault::kReadFromThenOn);
            break;
        case Fault::kListingRead:
            host::host_testing::FailNthListingRead(n);
            break;
#else
        default:
            break;
#endif
    }
}

void Disarm(Fault fault) {
    if (fault == Fault::kAllocation) {
        heap_testing::Reset();
    } else {
        Arm(fault, 0);
    }
}

// "allocation 3 refused", "read 3 failed, and every read after it" ...
std::string Trace(Fault fault, std::uint64_t n) {
    const std::string number = std::to_string(n);
    switch (fault) {
        case Fault::kAllocation:
            return "allocation " + number + " refused";
        case Fault::kRead:
            return "read " + number + " failed";
        case Fault::kReadFromThenOn:
            return "read " + number + " failed, and every read after it";
        case Fault::kListingRead:
            return "listing read " + number + " failed";
    }
    return "fault " + number;
}

}  // namespace

std::uint64_t SweepFaults(Fault fault, const std::function<void()> &scenario,
                          const std::function<void(const SweepRun &)> &check, std::uint64_t limit) {
    return SweepFaults(fault, nullptr, scenario, check, limit);
}

std::uint64_t SweepFaults(Fault fault, const std::function<void()> &prepare,
                          const std::function<void()> &scenario,
                          const std::function<void(const SweepRun &)> &check, std::uint64_t limit) {
#if !defined(KQ_HOST_READ_FAULTS)
    if (fault != Fault::kAllocation) {
        ADD_FAILURE() << "this build injects no read faults";
        return 0;
    }
#endif
    // A failure before the sweep is the caller's, not a run's: only one
    // that a run's check adds stops the sweep.
    const bool failedBefore = ::testing::Test::HasFailure();
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE(Trace(fault, n));
        SweepRun run{n, false, 0, heap_testing::LiveBlocks()};
        if (prepare) prepare();
        const std::uint64_t before = Count(fault);
        run.failing = before + n;
        Arm(fault, n);
        scenario();
        run.reached = Count(fault) - before >= n;
        Disarm(fault);
        check(run);
        if (!run.reached) return n - 1;
        if (!failedBefore && ::testing::Test::HasFailure()) return n;
        if (n >= limit) {
            ADD_FAILURE() << "the sweep did not end within " << limit << " points";
            return n;
        }
    }
}

}  // namespace kq::test
