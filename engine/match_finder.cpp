// match_finder.cpp -- the trie over the window: insertion, removal, window slides
#include "engine/match_finder.h"

#include <cstring>

#include "core/heap.h"
#include "core/library_state.h"
#include "engine/byte_io.h"
#include "engine/code_tables.h"
#include "engine/dictionary.h"
#include "engine/engine_state.h"
#include "kq.h"

namespace kq {

Dictionary dictionary;

namespace {

constexpr std::size_t kBlockBytes =
    (kChainSlots + 2 * kOwnerSlots + kNodeSlots) * 2 + 2 * kNodeSlots + kWindowBytes;

inline std::uint32_t Bucket(std::int32_t q, std::uint32_t c) {
    return static_cast<std::uint32_t>(kBucketBase + q) + 8 * c;
}

// The child of q whose edge starts with c, or 0.
inline std::int32_t FindChild(std::int32_t q, std::uint32_t c) {
    Dictionary &d = dictionary;
    std::int32_t r = d.chainNext[Bucket(q, c)];
    d.owner[0] = static_cast<std::uint16_t>(q);  // sentinel: the chain ends at 0
    while (d.owner[r] != q)
        r = d.chainNext[r];
    return r;
}

// Makes r the child of q for c, at the head of the bucket.
inline void LinkChild(std::int32_t q, std::uint32_t c, std::int32_t r) {
    Dictionary &d = dictionary;
    std::uint32_t h = Bucket(q, c);
    std::uint16_t t = d.chainNext[h];
    d.chainNext[h] = static_cast<std::uint16_t>(r);
    d.chainNext[r] = t;
    d.chainPrev[t] = static_cast<std::uint16_t>(r);
    d.chainPrev[r] = static_cast<std::uint16_t>(h);
    d.owner[r] = static_cast<std::uint16_t>(q);
    ++d.fanout[q];
}

// Puts n in old's place in old's hash chain.
inline void TakeChainPlace(std::int32_t old, std::int32_t n) {
    Dictionary &d = dictionary;
    std::uint16_t t = d.chainPrev[old];
    d.chainPrev[n] = t;
    d.chainNext[t] = static_cast<std::uint16_t>(n);
    t = d.chainNext[old];
    d.chainNext[n] = t;
    d.chainPrev[t] = static_cast<std::uint16_t>(n);
}

// Inserts a branch node above old at depth matchLen: the string at curPos
// and the one below old part there.
void SplitEdge(std::int32_t old) {
    Dictionary &d = dictionary;
    std::int32_t n = d.freeNode;
    d.freeNode = d.chainNext[n];
    d.fanout[n] = 0;
    TakeChainPlace(old, n);
    d.owner[n] = d.owner[old];
    d.nodeDepth[n] = static_cast<std::uint8_t>(d.matchLen);
    d.nodePos[n] = static_cast<std::uint16_t>(d.curPos);
    LinkChild(n, d.window[d.matchPos + d.matchLen], old);
    LinkChild(n, d.window[d.curPos + d.matchLen], d.curPos);
}

// A stored position in the current window's numbering: positions at or
// above curPos were stored before the last slide.
inline std::int32_t Unslid(std::int32_t position, std::int32_t curPos) {
    return position >= curPos ? position - kWindowSize : position;
}

}  // namespace

std::int16_t AllocDictionary() {
    Dictionary &d = dictionary;
    if (d.chainNext != nullptr) return KQ_OK;
    auto *bytes = static_cast<std::uint8_t *>(HeapAllocate(kBlockBytes));
    if (bytes == nullptr) return KQ_ERR_NO_MEMORY;
    d.block = bytes;
    // The 16-bit arrays first, so that every array is suitably aligned.
    d.chainNext = reinterpret_cast<std::uint16_t *>(bytes);
    d.owner = d.chainNext + kChainSlots;
    d.chainPrev = d.owner + kOwnerSlots;
    d.nodePos = d.chainPrev + kOwnerSlots;
    d.nodeDepth = reinterpret_cast<std::uint8_t *>(d.nodePos + kNodeSlots);
    d.fanout = d.nodeDepth + kNodeSlots;
    d.window = d.fanout + kNodeSlots;
    return KQ_OK;
}

void FreeDictionary() {
    Dictionary &d = dictionary;
    HeapRelease(d.block);
    d.block = nullptr;
    d.chainNext = d.owner = d.chainPrev = d.nodePos = nullptr;
    d.nodeDepth = d.fanout = d.window = nullptr;
}

bool DictionaryAllocated() {
    return dictionary.chainNext != nullptr;
}

void ResetDictionary() {
    Dictionary &d = dictionary;
    for (std::int32_t b = 0; b < 256; ++b) {
        d.nodeDepth[kRootBase + b] = 1;
        d.nodePos[kRootBase + b] = 0;
    }
    std::memset(d.owner + kLeafBase, 0, (kOwnerSlots - kLeafBase) * sizeof(std::uint16_t));
    d.freeNode = 1;
    for (std::int32_t i = 1; i < kWindowSize - 1; ++i)
        d.chainNext[i] = static_cast<std::uint16_t>(i + 1);
    d.chainNext[kWindowSize - 1] = 0;
    std::memset(d.chainNext + kBucketBase, 0, (kChainSlots - kBucketBase) * sizeof(std::uint16_t));
}

void InsertString() {
    Dictionary &d = dictionary;
    const std::int32_t curPos = d.curPos;
    const std::uint8_t *window = d.window;
    std::int32_t q;
    std::int32_t r;
    if (d.matchLen >= 4) {
        // This position matches at least matchLen - 1 bytes at the position
        // after the previous match: resume the search beside it.
        --d.matchLen;
        r = (d.matchPos + 1) | kLeafBase;
        while (d.owner[r] == 0)
            r = d.chainNext[r];  // forward links of replaced leaves
        q = d.owner[r];
        while (d.nodeDepth[q] >= d.matchLen) {
            r = q;
            q = d.owner[q];
        }
        // The nodes above q learn of curPos later, through the flag.
        std::int32_t t = q;
        while (d.nodePos[t] & kPropagate) {
            d.nodePos[t] = static_cast<std::uint16_t>(curPos);
            t = d.owner[t];
        }
        if (t < kRootBase) d.nodePos[t] = static_cast<std::uint16_t>(curPos | kPropagate);
    } else {
        q = kRootBase + window[curPos];
        std::uint32_t c = window[curPos + 1];
        r = FindChild(q, c);
        if (r == 0) {
            LinkChild(q, c, curPos);
            d.matchLen = 1;
            return;
        }
        d.matchLen = 2;
    }
    std::int32_t matchLen = d.matchLen;
    for (;;) {
        std::int32_t limit;
        std::int32_t matchPos;
        if (r >= kLeafBase) {
            limit = kMaxMatch;
            matchPos = r;
        } else {
            limit = d.nodeDepth[r];
            matchPos = d.nodePos[r] & ~kPropagate;
        }
        matchPos = Unslid(matchPos, curPos);
        d.matchPos = matchPos;
        const std::uint8_t *here = window + curPos;
        const std::uint8_t *there = window + matchPos;
        while (matchLen < limit) {
            if (here[matchLen] != there[matchLen]) {
                d.matchLen = matchLen;
                SplitEdge(r);
                return;
            }
            ++matchLen;
        }
        if (matchLen >= kMaxMatch) break;
        d.nodePos[r] = static_cast<std::uint16_t>(curPos);
        q = r;
        std::uint32_t c = here[matchLen];
        r = FindChild(q, c);
        if (r == 0) {
            d.matchLen = matchLen;
            LinkChild(q, c, curPos);
            return;
        }
        ++matchLen;
    }
    // A full-length match with leaf r: the string at curPos replaces it,
    // and r keeps a forward link to its successor.
    d.matchLen = matchLen;
    TakeChainPlace(r, curPos);
    d.owner[curPos] = static_cast<std::uint16_t>(q);
    d.owner[r] = 0;
    d.chainNext[r] = static_cast<std::uint16_t>(curPos);
}

void RemoveString() {
    Dictionary &d = dictionary;
    const std::int32_t curPos = d.curPos;
    if (d.owner[curPos] == 0) return;
    std::uint16_t prev = d.chainPrev[curPos];
    std::uint16_t next = d.chainNext[curPos];
    d.chainNext[prev] = next;
    d.chainPrev[next] = prev;
    std::int32_t r = d.owner[curPos];
    d.owner[curPos] = 0;
    if (r >= kRootBase) return;
    if (--d.fanout[r] > 1) return;

    // r keeps a single child and goes; its position passes to the nodes
    // above whose positions lag.
    std::int32_t t = Unslid(d.nodePos[r] & ~kPropagate, curPos);
    std::int32_t s = t;
    std::int32_t q = d.owner[r];
    while (d.nodePos[q] & kPropagate) {
        std::int32_t u = Unslid(d.nodePos[q] & ~kPropagate, curPos);
        if (u > s) s = u;
        d.nodePos[q] = static_cast<std::uint16_t>(s | kLeafBase);
        q = d.owner[q];
    }
    if (q < kRootBase) {
        std::int32_t u = Unslid(d.nodePos[q], curPos);
        if (u > s) s = u;
        d.nodePos[q] = static_cast<std::uint16_t>(s | kLeafBase | kPropagate);
    }
    std::int32_t child = FindChild(r, d.window[t + d.nodeDepth[r]]);
    d.chainNext[d.chainPrev[child]] = d.chainNext[child];
    d.chainPrev[d.chainNext[child]] = d.chainPrev[child];
    TakeChainPlace(r, child);
    d.owner[child] = d.owner[r];
    d.owner[r] = 0;
    d.chainNext[r] = static_cast<std::uint16_t>(d.freeNode);
    d.freeNode = r;
}

void Advance() {
    Dictionary &d = dictionary;
    --d.lookahead;
    if (++d.curPos == kWindowEnd) {
        // The last 4096 bytes and the look-ahead move down; fresh input
        // follows them.  Bytes past a short read keep what was there.
        std::memmove(d.window, d.window + kWindowSize, kFirstRead);
        std::uint32_t n = SourceBlock(libraryState.engineInput, d.window + kFirstRead, kWindowSize);
        engineState.plainCount += n;
        d.curPos = kWindowSize;
        d.lookahead += static_cast<std::int32_t>(n);
    }
    RemoveString();
    InsertString();
}

}  // namespace kq
