// library_start_test.cpp -- kqInit and kqCleanup: the engine tables and the password they handle
#include <gtest/gtest.h>

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/decode/decoder.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

TEST(Init, ClearsTheCipherAndDropsThePassword) {
    kqCleanup();  // nothing held by an earlier test in this process
    std::uint64_t live = heap_testing::LiveBlocks();
    libraryState.password = HeapCopyString("secret");
    Engine().cipherOn = 1;
    EXPECT_EQ(kqInit(), KQ_OK);
    EXPECT_EQ(Engine().cipherOn, 0);
    EXPECT_EQ(libraryState.password, nullptr);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);  // the CRC table is compiled in
    EXPECT_EQ(kqInit(), KQ_OK);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    kqCleanup();
}

TEST(Init, NeedsNoHeap) {
    kqCleanup();
    test::HeapFaultGuard guard;
    heap_testing::RefuseAll();
    EXPECT_EQ(kqInit(), KQ_OK);
    heap_testing::Reset();
    kqCleanup();
}

TEST(Cleanup, ReleasesEverythingAndIsHarmlessTwice) {
    kqCleanup();  // nothing held by an earlier test in this process
    std::uint64_t live = heap_testing::LiveBlocks();
    ASSERT_EQ(kqInit(), KQ_OK);
    libraryState.password = HeapCopyString("secret");
    Engine().decoderState.symbolTable = HeapNewArray<std::uint16_t>(4096);
    ASSERT_NE(Engine().decoderState.symbolTable, nullptr);
    EXPECT_EQ(kqCleanup(), KQ_OK);
    EXPECT_EQ(libraryState.password, nullptr);
    EXPECT_EQ(Engine().decoderState.symbolTable, nullptr);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    EXPECT_EQ(kqCleanup(), KQ_OK);
    EXPECT_EQ(heap_testing::LiveBlocks(), live);
    EXPECT_EQ(kqInit(), KQ_OK);
    kqCleanup();
}

TEST(Cleanup, LeavesOpenStreamsAlone) {
    test::TempDir dir;
    std::int32_t handle = kqOpenFile(dir.File("f").c_str(), KQ_OPEN_CREATE | KQ_OPEN_WRITE);
    ASSERT_GE(handle, 0);
    kqInit();
    kqCleanup();
    EXPECT_EQ(kqPutByte('x', handle), 'x');
    EXPECT_EQ(kqCloseFile(handle), KQ_OK);
}

}  // namespace
}  // namespace kq
