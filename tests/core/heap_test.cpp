// heap_test.cpp -- the heap wrapper: halving copy buffers and the test fault injection
#include "core/heap.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fault_sweep.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

// The size goes in by reference and comes back as what was granted, so a caller must use the
// updated value as the block's length. With the limit at 300, the requests for 4096, 2048, 1024
// and 512 are refused and 256 is the first to pass.
TEST(HeapAllocateHalving, HalvesDownToTheFirstSizeTheHeapGrants) {
    test::HeapFaultGuard guard;
    heap_testing::RefuseAtOrAbove(300);
    // The request count runs on across calls, so the test compares differences and not absolute
    // values.
    std::uint64_t before = heap_testing::Requests();
    std::uint32_t size = 4096;
    void *block = HeapAllocateHalving(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(heap_testing::Requests() - before, 5u);  // 4096, 2048, 1024, 512, 256
    HeapRelease(block);
}

// 256 is still tried, as the fifth request, but 128 is not. After the failure the size stays at
// 256, so only the null result tells a caller that there is no block.
TEST(HeapAllocateHalving, GivesUpAfterTwoHundredFiftySix) {
    test::HeapFaultGuard guard;
    heap_testing::RefuseAll();
    std::uint64_t before = heap_testing::Requests();
    std::uint32_t size = 4096;
    EXPECT_EQ(HeapAllocateHalving(size), nullptr);
    EXPECT_EQ(heap_testing::Requests() - before, 5u);
    EXPECT_EQ(size, 256u);
}

TEST(HeapAllocateHalving, KeepsTheFullSizeWhenGranted) {
    std::uint32_t size = 8192;
    void *block = HeapAllocateHalving(size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 8192u);
    HeapRelease(block);
}

// The count starts at the RefuseNth call and the refusal is spent once used: the second request
// fails and the third is granted again. That leaves two blocks live above the starting count, and
// releasing null changes nothing.
TEST(HeapFaults, RefuseNthRefusesExactlyThatRequest) {
    test::HeapFaultGuard guard;
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseNth(2);
    void *first = HeapAllocate(16);
    void *second = HeapAllocate(16);
    void *third = HeapAllocate(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(heap_testing::LiveBlocks(), live + 2);
    HeapRelease(first);
    HeapRelease(third);
    HeapRelease(nullptr);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
}

// A request for zero bytes still yields a block of its own, which adds one to the block count and
// nothing to the byte count. The copied string counts five bytes, four letters and the terminator,
// so the three blocks hold 0 + 13 + 5 = 18 bytes.
TEST(HeapFaults, LiveBytesCountWhatWasAskedForUntilReleased) {
    test::HeapFaultGuard guard;
    std::uint64_t blocks = heap_testing::LiveBlocks();
    std::uint64_t bytes = heap_testing::LiveBytes();
    void *empty = HeapAllocate(0);
    void *odd = HeapAllocateZeroed(13);
    char *copy = HeapCopyString("four");
    // Set only after the three allocations above, so that the next request, the one for 1000
    // bytes, is the one refused.
    heap_testing::RefuseNth(1);
    EXPECT_EQ(HeapAllocate(1000), nullptr);  // a refusal counts nothing
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(odd, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(empty, odd);
    EXPECT_EQ(heap_testing::LiveBlocks(), blocks + 3);
    EXPECT_EQ(heap_testing::LiveBytes(), bytes + 0 + 13 + 5);
    HeapRelease(odd);
    EXPECT_EQ(heap_testing::LiveBytes(), bytes + 5);
    HeapRelease(copy);
    HeapRelease(empty);
    EXPECT_EQ(heap_testing::LiveBlocks(), blocks);
    EXPECT_EQ(heap_testing::LiveBytes(), bytes);
}

// Each of the three faults alone would refuse the 4096-byte request below, so the block is granted
// only if Reset clears them all.
TEST(HeapFaults, ResetTurnsEveryFaultOff) {
    test::HeapFaultGuard guard;
    heap_testing::RefuseAll();
    heap_testing::RefuseAtOrAbove(1);
    heap_testing::RefuseNth(1);
    heap_testing::Reset();
    void *block = HeapAllocate(4096);
    EXPECT_NE(block, nullptr);
    HeapRelease(block);
}

TEST(Heap, CopiesAndZeroes) {
    char *copy = HeapCopyString("dir\\name.txt");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "dir\\name.txt");
    HeapRelease(copy);

    auto *zeroed = static_cast<unsigned char *>(HeapAllocateZeroed(100));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(zeroed[i], 0) << i;
    HeapRelease(zeroed);

    // The guard and the fault come only here because the allocations above must succeed. Both
    // helpers must pass a refusal on as null and not write to a missing block.
    test::HeapFaultGuard guard;
    heap_testing::RefuseAll();
    EXPECT_EQ(HeapCopyString("x"), nullptr);
    EXPECT_EQ(HeapAllocateZeroed(8), nullptr);
}

// Three allocations: the sweep refuses each once, then ends on the run that
// asks for three and so does not reach a fourth.
TEST(FaultSweep, RefusesEachAllocationOnceAndEndsOnTheRunThatGoesThrough) {
    std::vector<int> granted;
    // Each block is released before the next request, refused ones as null, so a run leaves the
    // live count as it found it and returns how many requests were granted.
    auto threeBlocks = [&] {
        int count = 0;
        for (int i = 0; i < 3; ++i) {
            void *block = HeapAllocate(16);
            count += block != nullptr;
            HeapRelease(block);
        }
        granted.push_back(count);
    };
    std::vector<std::uint64_t> seen;
    std::vector<bool> reached;
    auto check = [&](const test::SweepRun &run) {
        seen.push_back(run.n);
        reached.push_back(run.reached);
        EXPECT_EQ(heap_testing::LiveBlocks(), run.live);
    };
    // The result counts the refusals that took place, not the runs: the fourth run meets no
    // refusal, so four checks give 3. The granted counts show it too, two blocks in each of the
    // first three runs and three in the last.
    EXPECT_EQ(test::SweepFaults(test::Fault::kAllocation, threeBlocks, check), 3u);
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(reached, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(granted, (std::vector<int>{2, 2, 2, 3}));
}

// A check that fails says which allocation was refused; a sweep that never
// ends fails at its limit.  (Failures caught here are not the test's own, so
// the stop after a failed check cannot be seen from inside a test.)
TEST(FaultSweep, NamesTheRefusalWhoseCheckFailedAndEndsAtItsLimit) {
    auto twoBlocks = [] {
        HeapRelease(HeapAllocate(16));
        HeapRelease(HeapAllocate(16));
    };
    // The lambda adds no words of its own, so the text looked for below, naming allocation 2, has
    // to come from the sweep.
    auto failAtTwo = [](const test::SweepRun &run) { EXPECT_NE(run.n, 2u); };
    ::testing::TestPartResultArray failures;
    std::uint64_t points = 0;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The reporter's scope holds just the sweep: the expected failure lands in the array,
        // while the checks after the block report to this test as usual.
        points = test::SweepFaults(test::Fault::kAllocation, twoBlocks, failAtTwo);
    }
    EXPECT_EQ(points, 2u);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("allocation 2 refused"),
              std::string::npos)
        << failures.GetTestPartResult(0).message();

    auto endless = [] { HeapRelease(HeapAllocate(16)); };
    ::testing::TestPartResultArray unending;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &unending);
        // Each run allocates once more than the last refusal: it always
        // reaches its point.
        std::uint64_t runs = 0;
        // The run counter lives outside the lambda and grows with each run: run 1 allocates once,
        // run 2 twice, so the allocation to be refused is there each time. Only the limit of 5
        // ends the sweep, with five points and one failure.
        points = test::SweepFaults(
            test::Fault::kAllocation,
            [&] {
                ++runs;
                for (std::uint64_t i = 0; i < runs; ++i)
                    endless();
            },
            [](const test::SweepRun &) {}, 5);
    }
    EXPECT_EQ(points, 5u);
    ASSERT_EQ(unending.size(), 1);
    EXPECT_NE(std::string(unending.GetTestPartResult(0).message()).find("did not end within 5"),
              std::string::npos);
}

}  // namespace
}  // namespace kq
