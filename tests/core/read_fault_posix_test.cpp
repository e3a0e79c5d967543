// read_fault_posix_test.cpp -- the POSIX host's injected read faults, as the sweeps rely on them
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/host.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_support.h"

namespace kq::host {
namespace {

#if defined(KQ_HOST_READ_FAULTS)
class ReadFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        data = test::RandomBytes(100000, 1);
        test::WriteFileBytes(dir.File("data"), data);
        stream = OpenStream(dir.File("data").c_str(), "rb");
        ASSERT_NE(stream, nullptr);
    }
    void TearDown() override {
        host_testing::FailNthRead(0);
        if (stream != nullptr) CloseStream(stream);
    }
    test::TempDir dir;
    std::vector<std::uint8_t> data;
    Stream *stream = nullptr;
};

// Only reads beyond what the stream has buffered count; the failing one hands
// out what the buffer held, leaves the error mark, and moves no further.
TEST_F(ReadFaults, TheNthReadOfTheSystemFailsOnceWithTheErrorMark) {
    std::uint64_t before = host_testing::Reads();
    ASSERT_EQ(GetByte(stream), data[0]);
    EXPECT_EQ(host_testing::Reads(), before + 1);
    std::vector<std::uint8_t> got(100);
    ASSERT_EQ(ReadBlock(stream, got.data(), got.size()), got.size());  // from the buffer
    EXPECT_EQ(host_testing::Reads(), before + 1);

    host_testing::FailNthRead(1);
    got.assign(64 * 1024, 0);
    std::size_t held = ReadBlock(stream, got.data(), got.size());
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(held),
                           data.begin() + 101));
    EXPECT_FALSE(StreamAtEof(stream));
    EXPECT_TRUE(TakeStreamError(stream));
    EXPECT_FALSE(TakeStreamError(stream));

    // Once: the next read goes on where the failed one stopped.
    EXPECT_EQ(GetByte(stream), data[101 + held]);
    EXPECT_FALSE(TakeStreamError(stream));
}

TEST_F(ReadFaults, AFaultThatStaysFailsEveryLaterRead) {
    host_testing::FailNthRead(2, true);
    ASSERT_EQ(GetByte(stream), data[0]);
    std::vector<std::uint8_t> got(64 * 1024);
    std::size_t held = ReadBlock(stream, got.data(), got.size());
    EXPECT_LT(held, got.size());
    EXPECT_TRUE(TakeStreamError(stream));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(GetByte(stream), -1);
        EXPECT_TRUE(TakeStreamError(stream));
        EXPECT_EQ(ReadBlock(stream, got.data(), got.size()), 0u);
        EXPECT_TRUE(TakeStreamError(stream));
    }
    host_testing::FailNthRead(0);
    EXPECT_EQ(GetByte(stream), data[1 + held]);
}

// A listing whose read fails at any entry, or at the read that would find
// its end, is no listing: FindFirst says so apart from an empty directory
// and from a refused heap, and keeps nothing.  Once: the next listing reads
// the whole directory.
TEST(ListingFaults, EveryFailedReadOfAListingIsReportedAndLeaksNothing) {
    test::TempDir dir;
    for (int i = 0; i < 300; ++i)
        test::WriteFileText(dir.File("file" + std::to_string(i)), "");
    test::HeapFaultGuard guard;
    std::uint64_t live = heap_testing::LiveBlocks();
    DirectoryEntry entry;
    std::uint64_t before = host_testing::ListingReads();
    DirectorySearch *search = FindFirst(dir.path().c_str(), &entry);
    ASSERT_NE(search, nullptr);
    FindClose(search);
    const std::uint64_t reads = host_testing::ListingReads() - before;
    EXPECT_EQ(reads, 303u);  // 302 entries and the end
    ListingFault fault = ListingFault::kNone;
    auto list = [&] {
        fault = ListingFault::kNone;
        search = FindFirst(dir.path().c_str(), &entry, &fault);
    };
    auto check = [&](const test::SweepRun &run) {
        if (run.reached) {
            EXPECT_EQ(search, nullptr);
            EXPECT_EQ(fault, ListingFault::kReadFailed);
        }
        FindClose(search);
        EXPECT_EQ(heap_testing::LiveBlocks(), live);
    };
    EXPECT_EQ(test::SweepFaults(test::Fault::kListingRead, list, check), reads);
    host_testing::FailNthListingRead(1);
    EXPECT_EQ(FindFirst(dir.path().c_str(), &entry), nullptr);
    fault = ListingFault::kRefused;
    search = FindFirst(dir.path().c_str(), &entry, &fault);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(fault, ListingFault::kNone);
    std::size_t count = 1;
    while (FindNext(search, &entry))
        ++count;
    EXPECT_EQ(count, 302u);
    FindClose(search);
}
#else
TEST(ReadFaults, NeedTheGlibcStream) {
    GTEST_SKIP() << "read faults are injected through glibc's stdio streams only";
}
TEST(ListingFaults, NeedThePosixHost) {
    GTEST_SKIP() << "listing faults are injected through the POSIX host's directory reads only";
}
#endif

}  // namespace
}  // namespace kq::host
