// dictionary_fixture.h -- a test fixture that owns an encoder dictionary in memory mode, as buffer
// mode does
#ifndef KQ_TESTS_ENGINE_DICTIONARY_FIXTURE_H
#define KQ_TESTS_ENGINE_DICTIONARY_FIXTURE_H

#include <gtest/gtest.h>

#include "core/library_state.h"
#include "engine/match_finder.h"
#include "kq.h"

namespace kq::test {

class DictionaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(kqInit(), KQ_OK);
        ASSERT_EQ(AllocDictionary(), KQ_OK);
        Engine().memoryMode = 1;
    }
    void TearDown() override {
        Engine().memoryMode = 0;
        FreeDictionary();
        kqCleanup();
    }
};

}  // namespace kq::test

#endif
