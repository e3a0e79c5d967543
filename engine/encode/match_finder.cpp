// match_finder.cpp -- the trie over the window: insertion, removal, window slides
//
// The trie itself, its invariants and its hot steps (insertion and removal,
// run through a TrieCursor) are in match_finder.h; this file owns the one heap
// block behind the seven arrays, empties the trie for a run and slides the
// window.  All seven arrays share one allocation so that a run's working set
// stays close together in the cache and a failed allocation leaves nothing
// half made.
#include "engine/encode/match_finder.h"

#include <array>
#include <cstring>

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/common/byte_io.h"
#include "engine/common/code_tables.h"
#include "engine/common/engine_context.h"
#include "kq.h"

namespace kq {

// A compression on a context of its own holds little of the heap: the
// context, the dictionary and the item buffer together stay within 256 KiB.
static_assert(sizeof(EngineContext) + kDictionaryBytes + kItemBufferSize <= 256 * 1024,
              "an engine context and its run exceed 256 KiB");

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
    d.touchedLeaves = -1;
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

// The reset after a run clears only what the run used, so that a member of
// a few bytes does not pay for emptying 64 KiB of bucket heads.  Every bucket
// head that is not 0 leads to the first entry of its chain, whose chainPrev
// names the head; all such entries are leaves or nodes the last run took.
void ResetDictionary() {
    Dictionary &d = Engine().dictionary;
    for (std::int32_t b = 0; b < 256; ++b) {
        d.nodeDepth[kRootBase + b] = 1;
        d.nodePos[kRootBase + b] = 0;
    }
    const std::int32_t leaves = d.touchedLeaves;
    if (leaves < 0) {
        std::memset(d.owner + kLeafBase, 0, (kOwnerSlots - kLeafBase) * sizeof(std::uint16_t));
        // Every chainPrev then names a slot, even that of a node no run has
        // taken yet, which the partial reset below reads.
        std::memset(d.chainPrev, 0, kOwnerSlots * sizeof(std::uint16_t));
        std::memcpy(d.chainNext + 1, kFreeList.data(), sizeof kFreeList);
        std::memset(d.chainNext + kBucketBase, 0,
                    (kChainSlots - kBucketBase) * sizeof(std::uint16_t));
    } else {
        const std::int32_t nodes = leaves < kWindowSize - 1 ? leaves : kWindowSize - 1;
        auto clearHead = [&d](std::int32_t r) {
            std::uint16_t head = d.chainPrev[r];
            if (head >= kBucketBase) d.chainNext[head] = 0;
        };
        for (std::int32_t r = 1; r <= nodes; ++r)
            clearHead(r);
        for (std::int32_t r = kLeafBase; r < kLeafBase + leaves; ++r)
            clearHead(r);
        std::memset(d.owner + kLeafBase, 0,
                    static_cast<std::size_t>(leaves) * sizeof(std::uint16_t));
        // The nodes past the last one taken are still linked in order.
        std::memcpy(d.chainNext + 1, kFreeList.data(),
                    static_cast<std::size_t>(nodes) * sizeof(std::uint16_t));
    }
    d.freeNode = 1;
    d.slid = false;
    // Until the run that follows says how far it went.
    d.touchedLeaves = -1;
}

// Bytes past a short read keep what was there.
std::int32_t SlideWindow(std::uint8_t *window) {
    Engine().dictionary.slid = true;
    std::memmove(window, window + kWindowSize, kFirstRead);
    std::uint32_t n = SourceBlock(Engine().engineInput, window + kFirstRead, kWindowSize);
    Engine().engineState.plainCount += n;
    return static_cast<std::int32_t>(n);
}

}  // namespace kq
