// library_state_test.cpp -- kqRegisterFunction and the notifications it enables
#include "core/library_state.h"

#include <gtest/gtest.h>

namespace kq {
namespace {

// Shared by the tests in this file, so a test that counts calls has to reset it first.
int calls = 0;
std::int16_t KQ_API CountingCallback(MemberBlock *, std::int32_t, std::uint32_t) {
    ++calls;
    return 0;
}

TEST(RegisterFunction, StoresBothCallbacksAndRefusesOtherIds) {
    EXPECT_EQ(kqRegisterFunction(KQ_CALLBACK_PROGRESS, CountingCallback), KQ_OK);
    EXPECT_EQ(kqRegisterFunction(KQ_CALLBACK_OVERWRITE, CountingCallback), KQ_OK);
    EXPECT_EQ(libraryState.progressCallback, CountingCallback);
    EXPECT_EQ(libraryState.overwriteCallback, CountingCallback);
    // Null is passed on purpose: if an unknown id were taken for a known one, a stored callback
    // would be cleared and the checks below would notice.
    for (std::int32_t id : {102, 99, 0, -1, 200}) {
        EXPECT_EQ(kqRegisterFunction(id, nullptr), KQ_ERR_INVALID_ARG) << id;
    }
    EXPECT_EQ(libraryState.progressCallback, CountingCallback);
    EXPECT_EQ(libraryState.overwriteCallback, CountingCallback);
}

TEST(RegisterFunction, NullUnregistersAndSilencesNotifications) {
    calls = 0;
    ASSERT_EQ(kqRegisterFunction(KQ_CALLBACK_PROGRESS, CountingCallback), KQ_OK);
    MemberBlock block{};
    Notify(&block, KQ_NOTE_COMPRESSING, 0);
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(kqRegisterFunction(KQ_CALLBACK_PROGRESS, nullptr), KQ_OK);
    EXPECT_FALSE(HasProgressCallback());
    // Notify returns 0 with no callback registered. CountingCallback returns 0 too, so only the
    // count staying at 1 proves that it was not called.
    EXPECT_EQ(Notify(&block, KQ_NOTE_COMPRESSING, 0), 0);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kq
