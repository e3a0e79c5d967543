// heap_test.cpp -- the heap wrapper: halving copy buffers and the test fault injection
#include "core/heap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_support.h"

namespace kq {
namespace {

// Drives the heap wrapper through its own test hooks: a test sets a rule for refusing requests,
// allocates, and then looks at the returned pointers and at the counters of requests, live blocks
// and live bytes. The counters belong to the whole process, so they are read before the work and
// compared as differences. Blocks that were granted are released by the test itself. A
// HeapFaultGuard is declared before any fault is set.
TEST(HeapAllocateHalving, HalvesDownToTheFirstSizeTheHeapGrants) {
    test::HeapFaultGuard guard;
    heap_testing::RefuseAtOrAbove(300);
    std::uint64_t before = heap_testing::Requests();
    // The size goes in as the wish and comes back as the size last tried, so the caller learns the
    // real length of its buffer from the same variable.
    std::uint32_t size = 4096;
    void *block = HeapAllocateHalving(size);
    ASSERT_NE(block, nullptr);
    // 512 is still at or above the limit of 300 and is refused; 256 is the first half that lies
    // below it.
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(heap_testing::Requests() - before, 5u);  // 4096, 2048, 1024, 512, 256
    HeapRelease(block);
}

// Halving ends at 256 and does not go on to 128. The size is left at 256 although nothing was
// granted, so only the null pointer tells the failure.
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

// Counting starts at the call of RefuseNth, and the refusal is spent after one use: the third
// request succeeds again.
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
    // Releasing null is allowed and must not lower the count of live blocks.
    HeapRelease(nullptr);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
}

TEST(HeapFaults, LiveBytesCountWhatWasAskedForUntilReleased) {
    test::HeapFaultGuard guard;
    std::uint64_t blocks = heap_testing::LiveBlocks();
    std::uint64_t bytes = heap_testing::LiveBytes();
    // A request for zero bytes still yields a block with an address of its own; it counts as one
    // block and adds no bytes.
    void *empty = HeapAllocate(0);
    void *odd = HeapAllocateZeroed(13);
    char *copy = HeapCopyString("four");
    heap_testing::RefuseNth(1);
    EXPECT_EQ(HeapAllocate(1000), nullptr);  // a refusal counts nothing
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(odd, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(empty, odd);
    EXPECT_EQ(heap_testing::LiveBlocks(), blocks + 3);
    // The string counts 5 bytes, four letters and the terminating zero, and the odd size 13 is not
    // rounded up.
    EXPECT_EQ(heap_testing::LiveBytes(), bytes + 0 + 13 + 5);
    HeapRelease(odd);
    EXPECT_EQ(heap_testing::LiveBytes(), bytes + 5);
    HeapRelease(copy);
    HeapRelease(empty);
    EXPECT_EQ(heap_testing::LiveBlocks(), blocks);
    EXPECT_EQ(heap_testing::LiveBytes(), bytes);
}

// Each of the three rules would by itself refuse the request for 4096 bytes, so one rule left on
// is enough to fail the test.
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

    // The guard starts only here because the parts above need a heap that grants. Both helpers
    // must pass a refusal on as null instead of filling a block they did not get.
    test::HeapFaultGuard guard;
    heap_testing::RefuseAll();
    EXPECT_EQ(HeapCopyString("x"), nullptr);
    EXPECT_EQ(HeapAllocateZeroed(8), nullptr);
}

}  // namespace
}  // namespace kq
