// match_finder.cpp -- the trie over the window: insertion, removal, window slides
//
// The trie itself, its invariants and its hot steps (insertion and removal,
// run through a TrieCursor) are in dictionary.h; this file owns the one heap
// block behind the seven arrays, empties the trie for a run and slides the
// window.  All seven arrays share one allocation so that a run's working set
// stays close together in the cache and a failed allocation leaves nothing
// half made.
#include "engine/match_finder.h"

#include <array>
#include <cstring>

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/byte_io.h"
#include "engine/code_tables.h"
#include "engine/dictionary.h"
#include "engine/engine_context.h"
#include "kq.h"

namespace kq {

std::int16_t AllocDictionary() {
    Dictionary &d = Engine().dictionary;
    if (d.chainNext != nullptr) return KQ_OK;
    auto *bytes = static_cast<std::uint8_t *>(HeapAllocate(kDictionaryBytes));
    if (bytes == nullptr) return KQ_ERR_NO_MEMORY;
    d.block = bytes;
    d.chainNext = reinterpret_cast<std::uint16_t *>(bytes);
    d.owner = reinterpret_cast<std::uint16_t *>(bytes + kOwnerOffset);
    d.chainPrev = reinterpret_cast<std::uint16_t *>(bytes + kChainPrevOffset);
    d.nodePos = reinterpret_cast<std::uint16_t *>(bytes + kNodePosOffset);
    d.nodeDepth = bytes + kNodeDepthOffset;
    d.fanout = bytes + kFanoutOffset;
    d.window = bytes + kWindowOffset;
    return KQ_OK;
}

void FreeDictionary() {
    Dictionary &d = Engine().dictionary;
    HeapRelease(d.block);
    d.block = nullptr;
    d.chainNext = d.owner = d.chainPrev = d.nodePos = nullptr;
    d.nodeDepth = d.fanout = d.window = nullptr;
}

namespace {

// The free list of a fresh run, nodes 1..4095 in order, as one copy: a run
// of a few bytes would otherwise spend most of its time linking it.
constexpr std::array<std::uint16_t, kWindowSize - 1> MakeFreeList() {
    std::array<std::uint16_t, kWindowSize - 1> next{};
    for (std::int32_t i = 1; i < kWindowSize - 1; ++i)
        next[i - 1] = static_cast<std::uint16_t>(i + 1);
    return next;  // node 4095 ends the list
}

constexpr std::array<std::uint16_t, kWindowSize - 1> kFreeList = MakeFreeList();

}  // namespace

void ResetDictionary() {
    Dictionary &d = Engine().dictionary;
    for (std::int32_t b = 0; b < 256; ++b) {
        d.nodeDepth[kRootBase + b] = 1;
        d.nodePos[kRootBase + b] = 0;
    }
    std::memset(d.owner + kLeafBase, 0, (kOwnerSlots - kLeafBase) * sizeof(std::uint16_t));
    d.freeNode = 1;
    std::memcpy(d.chainNext + 1, kFreeList.data(), sizeof kFreeList);
    std::memset(d.chainNext + kBucketBase, 0, (kChainSlots - kBucketBase) * sizeof(std::uint16_t));
}

// Bytes past a short read keep what was there.
std::int32_t SlideWindow(std::uint8_t *window) {
    std::memmove(window, window + kWindowSize, kFirstRead);
    std::uint32_t n = SourceBlock(Engine().engineInput, window + kFirstRead, kWindowSize);
    Engine().engineState.plainCount += n;
    return static_cast<std::int32_t>(n);
}

}  // namespace kq
