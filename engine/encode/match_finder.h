// match_finder.h -- the match finder: the trie dictionary over the 4096-byte window, its arrays,
// its per-position steps and its heap block
//
// Design.  The match finder keeps a compacted trie of the strings that start
// at the last 4096 window positions, each cut at 256 bytes (the longest
// match).  A leaf p (4096..8191) stands for the string at window position p;
// branch nodes 1..4095 come from a free list and record their depth (the
// bytes every string below them shares) and nodePos, the position of one
// recent such string, from which their edges are read back out of the window;
// the roots 4096 + b hold the strings that start with byte b.  Edges are not
// stored: the child of q for byte c is found by hashing (q, c) into a bucket
// whose doubly linked chain holds children of several parents, owner[]
// telling whose child each one is.
//
// Invariants.  Each of the last 4096 positions that the run has passed is a
// leaf exactly once, unless a later position repeated its whole 256 bytes:
// the newer leaf then took the older one's place, and the older one only
// forwards to it.  Every branch node has at least two children, whose edges
// differ in their first byte, so removing a leaf that leaves one child
// splices its parent out.  Stored positions keep their numbering across a
// slide: one at or above curPos was stored before it and now lies 4096 lower
// (Unslid).  A nodePos with kPropagate set means the parent's nodePos may be
// older than this one's.
//
// Speed.  A match of n bytes costs about n byte comparisons (eight at a time
// in FirstDifference) whatever the number of earlier occurrences.  After a
// match of 4 or more, the next position shares all but one of those bytes
// with the position after the match, so its search starts at that leaf and
// climbs only to the shared depth instead of descending from the root; the
// propagate flag puts off refreshing the positions above until a later walk
// passes.  A bucket is a hash of the parent alone, XORed with a multiple of
// c below the bucket count, so one parent's children never share a bucket
// and FindChild compares owners only, with owner[0] as a sentinel instead of
// an end test.  The arrays fit the second-level cache, so the time goes to
// mispredicted branches and to instructions rather than to loads: where a
// chain walk stops, whether a child exists, how far a climb goes.  So the
// buckets outnumber the 8191 nodes and leaves four to one, and the parent's
// hash is multiplicative, which keeps related parents apart and the chains
// short.  The arrays are reached through one base pointer at fixed offsets,
// which leaves registers free for the walk.  Advance, with Insert, Remove and
// SplitEdge, is inlined into both call sites of the encode loop, so that the
// literal path and the path inside a match learn their branches apart, and
// the slide is a plain function of the window: the cursor's address never
// escapes, so its fields stay in registers instead of being reloaded after
// every byte store (which may alias anything).  A branch that goes either
// way costs more than a few instructions: the last step of a position
// refresh stores into a root too (only its clear flag is ever read) rather
// than test for one.  One leaf out and one string in per position keeps the
// trie exact without rebuilds; the window slides with one 4352-byte move
// every 4096 bytes.  The chosen positions are part of the output bits (the
// golden-output test pins them, and a differential test holds the search to
// a plain, untuned copy of it): a faster search must choose the same ones.
// The measurements behind these choices are in bench/README.md.
#ifndef KQ_ENGINE_ENCODE_MATCH_FINDER_H
#define KQ_ENGINE_ENCODE_MATCH_FINDER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/common/code_tables.h"
#include "engine/common/engine_context.h"

namespace kq {

constexpr std::int32_t kWindowBytes = 8448;  // 4096 history, 4096 current, 256 look-ahead
constexpr std::int32_t kNodeSlots = 4352;    // internal nodes 1..4095, roots 4096..4351
constexpr std::int32_t kOwnerSlots = 8192;   // nodes and leaves 0..8191
constexpr std::int32_t kBucketBits = 15;
constexpr std::int32_t kBuckets = 1 << kBucketBits;           // bucket heads (64 KiB)
constexpr std::int32_t kChainSlots = kOwnerSlots + kBuckets;  // nodes and leaves, then buckets
constexpr std::int32_t kRootBase = 4096;                      // root of first byte b: 4096 + b
constexpr std::int32_t kLeafBase = 4096;      // leaf p: the string at window position p
constexpr std::int32_t kBucketBase = 8192;    // bucket heads follow the nodes and leaves
constexpr std::int32_t kWindowEnd = 8192;     // curPos reaching it slides the window
constexpr std::int32_t kFirstRead = 4352;     // bytes read at the start of a run
constexpr std::uint16_t kPropagate = 0x8000;  // nodePos flag: the parent's position lags

// Where each array starts in the dictionary's one heap block: the 16-bit
// arrays first, so that every array is suitably aligned.
constexpr std::size_t kOwnerOffset = kChainSlots * 2;
constexpr std::size_t kChainPrevOffset = kOwnerOffset + kOwnerSlots * 2;
constexpr std::size_t kNodePosOffset = kChainPrevOffset + kOwnerSlots * 2;
constexpr std::size_t kNodeDepthOffset = kNodePosOffset + kNodeSlots * 2;
constexpr std::size_t kFanoutOffset = kNodeDepthOffset + kNodeSlots;
constexpr std::size_t kWindowOffset = kFanoutOffset + kNodeSlots;
constexpr std::size_t kDictionaryBytes = kWindowOffset + kWindowBytes;

// Allocates the dictionary arrays unless they exist; 0 or KQ_ERR_NO_MEMORY
// (the caller then calls FreeDictionary).  A context keeps its dictionary
// between runs, so that a reset clears only what the last run used.
std::int16_t AllocDictionary();
void FreeDictionary();
void ResetDictionary();

// The first index from len on (below limit) at which a and b differ, or
// limit.  Eight bytes at a time while that many remain before limit, so no
// load reaches past limit.
inline std::int32_t FirstDifference(const std::uint8_t *a, const std::uint8_t *b, std::int32_t len,
                                    std::int32_t limit) {
    constexpr bool kLittle = std::endian::native == std::endian::little;
    constexpr bool kBig = std::endian::native == std::endian::big;
    if constexpr (kLittle || kBig) {
        while (len + 8 <= limit) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            if (std::uint64_t diff = x ^ y; diff != 0) {
                // The lowest-addressed differing byte.
                return len + (kLittle ? std::countr_zero(diff) : std::countl_zero(diff)) / 8;
            }
            len += 8;
        }
    }
    while (len < limit && a[len] == b[len])
        ++len;
    return len;
}

// Moves the last 4096 bytes and the look-ahead of the window down and reads
// fresh input after them; returns the count read.
std::int32_t SlideWindow(std::uint8_t *window);

// A working copy of the dictionary's pointers and scalars.  The encode loop
// keeps one in locals for a whole run, so that the stores into the byte
// arrays (which may alias anything) do not force every pointer to be
// reloaded from the process-wide record: Load() before, Store() after.  It
// behaves step for step like the functions above on the record.
struct TrieCursor {
    std::uint8_t *block;  // the seven arrays, at their fixed offsets
    std::int32_t curPos;
    std::int32_t matchPos;
    std::int32_t matchLen;
    std::int32_t lookahead;
    std::int32_t freeNode;

    void Load() {
        const Dictionary &d = Engine().dictionary;
        block = static_cast<std::uint8_t *>(d.block);
        curPos = d.curPos;
        matchPos = d.matchPos;
        matchLen = d.matchLen;
        lookahead = d.lookahead;
        freeNode = d.freeNode;
    }

    // One base pointer and constant offsets: the arrays cost one register
    // between them, which leaves the others for the walk (and matters most
    // on 32-bit x86).
    std::uint16_t *ChainNext() const { return reinterpret_cast<std::uint16_t *>(block); }
    std::uint16_t *Owner() const { return reinterpret_cast<std::uint16_t *>(block + kOwnerOffset); }
    std::uint16_t *ChainPrev() const {
        return reinterpret_cast<std::uint16_t *>(block + kChainPrevOffset);
    }
    std::uint16_t *NodePos() const {
        return reinterpret_cast<std::uint16_t *>(block + kNodePosOffset);
    }
    std::uint8_t *NodeDepth() const { return block + kNodeDepthOffset; }
    std::uint8_t *Fanout() const { return block + kFanoutOffset; }
    std::uint8_t *Window() const { return block + kWindowOffset; }

    void Store() const {
        Dictionary &d = Engine().dictionary;
        d.curPos = curPos;
        d.matchPos = matchPos;
        d.matchLen = matchLen;
        d.lookahead = lookahead;
        d.freeNode = freeNode;
    }

    // The bucket of q's child for c.  For one q every c has a bucket of its
    // own (c * 0x2B is below kBuckets and differs for every c), so FindChild
    // need only compare owners; the top bits of a multiplicative hash spread
    // the parents, so that chains stay short.
    static std::uint32_t Bucket(std::int32_t q, std::uint32_t c) {
        static_assert(255 * 0x2B < kBuckets);
        std::uint32_t spread = (static_cast<std::uint32_t>(q) * 0x9E3779B1u) >> (32 - kBucketBits);
        return kBucketBase + (spread ^ (c * 0x2Bu));
    }

    // A stored position in the current window's numbering: positions at or
    // above curPos were stored before the last slide.
    std::int32_t Unslid(std::int32_t position) const {
        return position >= curPos ? position - kWindowSize : position;
    }

    // The child of q whose edge starts with c, or 0.
    std::int32_t FindChild(std::int32_t q, std::uint32_t c) const {
        std::int32_t r = ChainNext()[Bucket(q, c)];
        Owner()[0] = static_cast<std::uint16_t>(q);  // sentinel: the chain ends at 0
        while (Owner()[r] != q)
            r = ChainNext()[r];
        return r;
    }

    // Makes r the child of q for c, at the head of the bucket.
    void LinkChild(std::int32_t q, std::uint32_t c, std::int32_t r) const {
        ChainChild(q, c, r);
        ++Fanout()[q];
    }

    // LinkChild without the count of q's children.
    void ChainChild(std::int32_t q, std::uint32_t c, std::int32_t r) const {
        std::uint32_t h = Bucket(q, c);
        std::uint16_t t = ChainNext()[h];
        ChainNext()[h] = static_cast<std::uint16_t>(r);
        ChainNext()[r] = t;
        ChainPrev()[t] = static_cast<std::uint16_t>(r);
        ChainPrev()[r] = static_cast<std::uint16_t>(h);
        Owner()[r] = static_cast<std::uint16_t>(q);
    }

    // Puts n in old's place in old's hash chain.
    void TakeChainPlace(std::int32_t old, std::int32_t n) const {
        std::uint16_t t = ChainPrev()[old];
        ChainPrev()[n] = t;
        ChainNext()[t] = static_cast<std::uint16_t>(n);
        t = ChainNext()[old];
        ChainNext()[n] = t;
        ChainPrev()[t] = static_cast<std::uint16_t>(n);
    }

    void SplitEdge(std::int32_t old);
    void Insert();
    void Remove();

    // Always inlined, and Insert and Remove with it: the encode loop's two call
    // sites (a literal, the rest of a match) then predict their branches apart.
    [[gnu::always_inline]] void Advance() {
        --lookahead;
        Step();
    }

    // Advance without the look-ahead count, for a run of steps that counts
    // its bytes once.
    [[gnu::always_inline]] void Step() {
        if (++curPos == kWindowEnd) [[unlikely]] {
            // Out of line and by value: the cursor's address never escapes,
            // so it can live in registers.
            lookahead += SlideWindow(Window());
            curPos = kWindowSize;
        }
        Remove();
        Insert();
    }
};

// Inserts a branch node above old at depth matchLen: the string at curPos
// and the one below old part there.
[[gnu::always_inline]] inline void TrieCursor::SplitEdge(std::int32_t old) {
    std::int32_t n = freeNode;
    freeNode = ChainNext()[n];
    Fanout()[n] = 2;
    TakeChainPlace(old, n);
    Owner()[n] = Owner()[old];
    NodeDepth()[n] = static_cast<std::uint8_t>(matchLen);
    NodePos()[n] = static_cast<std::uint16_t>(curPos);
    ChainChild(n, Window()[matchPos + matchLen], old);
    ChainChild(n, Window()[curPos + matchLen], curPos);
}

[[gnu::always_inline]] inline void TrieCursor::Insert() {
    std::int32_t q;
    std::int32_t r;
    if (matchLen >= 4) {
        // This position matches at least matchLen - 1 bytes at the position
        // after the previous match: resume the search beside it.
        --matchLen;
        r = (matchPos + 1) | kLeafBase;
        while (Owner()[r] == 0)
            r = ChainNext()[r];  // forward links of replaced leaves
        q = Owner()[r];
        while (NodeDepth()[q] >= matchLen) {
            r = q;
            q = Owner()[q];
        }
        // The nodes above q learn of curPos later, through the flag.
        std::int32_t t = q;
        while (NodePos()[t] & kPropagate) {
            NodePos()[t] = static_cast<std::uint16_t>(curPos);
            t = Owner()[t];
        }
        // A root's position is never read, only its (always clear) flag, so
        // it may take curPos without one instead of costing a branch.
        NodePos()[t] = static_cast<std::uint16_t>(curPos | (t < kRootBase ? kPropagate : 0));
    } else {
        q = kRootBase + Window()[curPos];
        std::uint32_t c = Window()[curPos + 1];
        r = FindChild(q, c);
        if (r == 0) {
            LinkChild(q, c, curPos);
            matchLen = 1;
            return;
        }
        matchLen = 2;
    }
    std::int32_t len = matchLen;
    const std::uint8_t *here = Window() + curPos;
    for (;;) {
        std::int32_t limit;
        std::int32_t pos;
        if (r >= kLeafBase) {
            limit = kMaxMatch;
            pos = r;
        } else {
            limit = NodeDepth()[r];
            pos = NodePos()[r] & ~kPropagate;
        }
        pos = Unslid(pos);
        matchPos = pos;
        len = FirstDifference(here, Window() + pos, len, limit);
        if (len < limit) {
            matchLen = len;
            SplitEdge(r);
            return;
        }
        if (len >= kMaxMatch) break;
        NodePos()[r] = static_cast<std::uint16_t>(curPos);
        q = r;
        std::uint32_t c = here[len];
        r = FindChild(q, c);
        if (r == 0) {
            matchLen = len;
            LinkChild(q, c, curPos);
            return;
        }
        ++len;
    }
    // A full-length match with leaf r: the string at curPos replaces it,
    // and r keeps a forward link to its successor.
    matchLen = len;
    TakeChainPlace(r, curPos);
    Owner()[curPos] = static_cast<std::uint16_t>(q);
    Owner()[r] = 0;
    ChainNext()[r] = static_cast<std::uint16_t>(curPos);
}

[[gnu::always_inline]] inline void TrieCursor::Remove() {
    if (Owner()[curPos] == 0) return;
    std::uint16_t prev = ChainPrev()[curPos];
    std::uint16_t next = ChainNext()[curPos];
    ChainNext()[prev] = next;
    ChainPrev()[next] = prev;
    std::int32_t r = Owner()[curPos];
    Owner()[curPos] = 0;
    // A root's count is never read, so it may fall as a branch node's does:
    // whether r stays (a root, or two children left) is then one branch
    // instead of two that each go either way.  r >> 12 is 1 for a root.
    static_assert(kRootBase == 1 << 12 && kNodeSlots < 2 << 12);
    std::uint32_t left = --Fanout()[r];
    if ((static_cast<std::uint32_t>(r) >> 12 | left >> 1) != 0) return;

    // r keeps a single child and goes; its position passes to the nodes
    // above whose positions lag.
    std::int32_t t = Unslid(NodePos()[r] & ~kPropagate);
    std::int32_t s = t;
    std::int32_t q = Owner()[r];
    while (NodePos()[q] & kPropagate) {
        std::int32_t u = Unslid(NodePos()[q] & ~kPropagate);
        if (u > s) s = u;
        NodePos()[q] = static_cast<std::uint16_t>(s | kLeafBase);
        q = Owner()[q];
    }
    // As in Insert, a root takes the position without the flag.
    std::int32_t u = Unslid(NodePos()[q]);
    if (u > s) s = u;
    NodePos()[q] = static_cast<std::uint16_t>(s | kLeafBase | (q < kRootBase ? kPropagate : 0));
    std::int32_t child = FindChild(r, Window()[t + NodeDepth()[r]]);
    ChainNext()[ChainPrev()[child]] = ChainNext()[child];
    ChainPrev()[ChainNext()[child]] = ChainPrev()[child];
    TakeChainPlace(r, child);
    Owner()[child] = Owner()[r];
    Owner()[r] = 0;
    ChainNext()[r] = static_cast<std::uint16_t>(freeNode);
    freeNode = r;
}

}  // namespace kq

#endif
