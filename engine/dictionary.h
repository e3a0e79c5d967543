// dictionary.h -- the trie dictionary's arrays and scalars, and its per-position steps
#ifndef KQ_ENGINE_DICTIONARY_H
#define KQ_ENGINE_DICTIONARY_H

#include <cstdint>

namespace kq {

constexpr std::int32_t kWindowBytes = 8448;   // 4096 history, 4096 current, 256 look-ahead
constexpr std::int32_t kNodeSlots = 4352;     // internal nodes 1..4095, roots 4096..4351
constexpr std::int32_t kOwnerSlots = 8192;    // nodes and leaves 0..8191
constexpr std::int32_t kChainSlots = 14584;   // nodes and leaves, then the bucket heads
constexpr std::int32_t kRootBase = 4096;      // root of first byte b: 4096 + b
constexpr std::int32_t kLeafBase = 4096;      // leaf p: the string at window position p
constexpr std::int32_t kBucketBase = 8192;    // bucket of (q, c): 8192 + q + 8c
constexpr std::int32_t kWindowEnd = 8192;     // curPos reaching it slides the window
constexpr std::int32_t kFirstRead = 4352;     // bytes read at the start of a run
constexpr std::uint16_t kPropagate = 0x8000;  // nodePos flag: the parent's position lags

// The seven arrays live in one heap block so that they stay close in the
// cache; the pointers are null while no dictionary exists.
struct Dictionary {
    void *block = nullptr;
    std::uint16_t *chainNext = nullptr;  // kChainSlots: chain links, bucket heads, free list
    std::uint16_t *owner = nullptr;      // kOwnerSlots: parent, 0 outside the trie
    std::uint16_t *chainPrev = nullptr;  // kOwnerSlots
    std::uint16_t *nodePos = nullptr;    // kNodeSlots: a recent position, plus kPropagate
    std::uint8_t *nodeDepth = nullptr;   // kNodeSlots
    std::uint8_t *fanout = nullptr;      // kNodeSlots
    std::uint8_t *window = nullptr;      // kWindowBytes
    std::int32_t curPos = 0;             // 4096..8191
    std::int32_t matchPos = 0;
    std::int32_t matchLen = 0;
    std::int32_t lookahead = 0;  // bytes read from curPos on
    std::int32_t freeNode = 0;
};

extern Dictionary dictionary;

void ResetDictionary();
// Inserts the string at curPos; leaves its longest earlier match in
// matchLen (not clamped to lookahead) and matchPos.
void InsertString();
// Removes leaf curPos, the string leaving the window.
void RemoveString();
// Moves curPos one byte on, sliding the window (and reading more input)
// when it reaches 8192, then updates the trie.
void Advance();

}  // namespace kq

#endif
