// match_finder_fixture.h -- a test fixture that owns an encoder dictionary in memory mode, as
// buffer mode does
#ifndef KQ_TESTS_ENGINE_ENCODE_MATCH_FINDER_FIXTURE_H
#define KQ_TESTS_ENGINE_ENCODE_MATCH_FINDER_FIXTURE_H

#include <gtest/gtest.h>

#include "core/library_state.h"
#include "engine/common/engine_context.h"
#include "engine/encode/match_finder.h"
#include "kq.h"

namespace kq {

// The trie's single steps on the context's dictionary, for tests that walk
// it position by position; the encode loop keeps its cursor in locals.
// Inserts the string at curPos; leaves its longest earlier match in
// matchLen (not clamped to lookahead) and matchPos.
inline void InsertString() {
    TrieCursor cursor;
    cursor.Load();
    cursor.Insert();
    cursor.Store();
}

// Moves curPos one byte on, sliding the window (and reading more input)
// when it reaches 8192, then updates the trie.
inline void Advance() {
    TrieCursor cursor;
    cursor.Load();
    cursor.Advance();
    cursor.Store();
}

inline bool DictionaryAllocated() {
    return Engine().dictionary.block != nullptr;
}

}  // namespace kq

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
