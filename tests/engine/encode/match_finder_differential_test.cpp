// match_finder_differential_test.cpp -- the trie against a plain copy of the search it must match
//
// The chosen match positions are part of the output bits, so every change
// made to the trie for speed (its layout, how children are found, how many
// buckets the chains hang from) must leave each choice as it was.
// ReferenceTrie below is the search as it stood before that work, in plain
// form (separate arrays, 16384 buckets, byte-by-byte comparison), kept here
// and nowhere else.  Both step over the same generated inputs with the
// encode loop's lazy rule and clamps, and every match length and position
// must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "engine/common/byte_io.h"
#include "engine/common/code_tables.h"
#include "engine/common/engine_context.h"
#include "engine/encode/match_finder.h"
#include "kq.h"
#include "tests/engine/encode/match_finder_fixture.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The search as it was: children found through doubly linked hash chains,
// an owner array telling whose child each element is, one array per field.
class ReferenceTrie {
  public:
    std::int32_t curPos = 0;
    std::int32_t matchPos = 0;
    std::int32_t matchLen = 0;
    std::int32_t lookahead = 0;

    // Fills the window as a run does and inserts the first string.
    explicit ReferenceTrie(const Bytes &data) : data_(data) {
        for (std::int32_t b = 0; b < 256; ++b) {
            nodeDepth_[kRoots + b] = 1;
            nodePos_[kRoots + b] = 0;
        }
        for (std::int32_t i = 1; i < 4095; ++i)
            chainNext_[i] = static_cast<std::uint16_t>(i + 1);
        freeNode_ = 1;
        lookahead = Read(window_.data() + 4096, 4352);
        curPos = 4096;
        Insert();
    }

    void Advance() {
        --lookahead;
        if (++curPos == 8192) {
            std::memmove(window_.data(), window_.data() + 4096, 4352);
            lookahead += Read(window_.data() + 4352, 4096);
            curPos = 4096;
        }
        Remove();
        Insert();
    }

  private:
    static constexpr std::int32_t kRoots = 4096;
    static constexpr std::int32_t kHeads = 8192;
    static constexpr std::uint16_t kFlag = 0x8000;

    std::int32_t Read(std::uint8_t *to, std::size_t count) {
        std::size_t n = std::min(count, data_.size() - read_);
        std::memcpy(to, data_.data() + read_, n);
        read_ += n;
        return static_cast<std::int32_t>(n);
    }

    static std::uint32_t Bucket(std::int32_t q, std::uint32_t c) {
        return kHeads + ((static_cast<std::uint32_t>(q) * 0x9E5u + c * 0x2Bu) & 16383u);
    }
    std::int32_t Unslid(std::int32_t p) const { return p >= curPos ? p - 4096 : p; }

    std::int32_t FindChild(std::int32_t q, std::uint32_t c) {
        std::int32_t r = chainNext_[Bucket(q, c)];
        owner_[0] = static_cast<std::uint16_t>(q);
        while (owner_[r] != q)
            r = chainNext_[r];
        return r;
    }

    void LinkChild(std::int32_t q, std::uint32_t c, std::int32_t r) {
        std::uint32_t h = Bucket(q, c);
        std::uint16_t t = chainNext_[h];
        chainNext_[h] = static_cast<std::uint16_t>(r);
        chainNext_[r] = t;
        chainPrev_[t] = static_cast<std::uint16_t>(r);
        chainPrev_[r] = static_cast<std::uint16_t>(h);
        owner_[r] = static_cast<std::uint16_t>(q);
        ++fanout_[q];
    }

    void TakeChainPlace(std::int32_t old, std::int32_t n) {
        std::uint16_t t = chainPrev_[old];
        chainPrev_[n] = t;
        chainNext_[t] = static_cast<std::uint16_t>(n);
        t = chainNext_[old];
        chainNext_[n] = t;
        chainPrev_[t] = static_cast<std::uint16_t>(n);
    }

    void SplitEdge(std::int32_t old) {
        std::int32_t n = freeNode_;
        freeNode_ = chainNext_[n];
        fanout_[n] = 0;
        TakeChainPlace(old, n);
        owner_[n] = owner_[old];
        nodeDepth_[n] = static_cast<std::uint8_t>(matchLen);
        nodePos_[n] = static_cast<std::uint16_t>(curPos);
        LinkChild(n, window_[matchPos + matchLen], old);
        LinkChild(n, window_[curPos + matchLen], curPos);
    }

    void Insert() {
        std::int32_t q;
        std::int32_t r;
        if (matchLen >= 4) {
            --matchLen;
            r = (matchPos + 1) | 4096;
            while (owner_[r] == 0)
                r = chainNext_[r];
            q = owner_[r];
            while (nodeDepth_[q] >= matchLen) {
                r = q;
                q = owner_[q];
            }
            std::int32_t t = q;
            while (nodePos_[t] & kFlag) {
                nodePos_[t] = static_cast<std::uint16_t>(curPos);
                t = owner_[t];
            }
            if (t < kRoots) nodePos_[t] = static_cast<std::uint16_t>(curPos | kFlag);
        } else {
            q = kRoots + window_[curPos];
            std::uint32_t c = window_[curPos + 1];
            r = FindChild(q, c);
            if (r == 0) {
                LinkChild(q, c, curPos);
                matchLen = 1;
                return;
            }
            matchLen = 2;
        }
        for (;;) {
            std::int32_t limit = 256;
            matchPos = r;
            if (r < 4096) {
                limit = nodeDepth_[r];
                matchPos = nodePos_[r] & ~kFlag;
            }
            matchPos = Unslid(matchPos);
            while (matchLen < limit) {
                if (window_[curPos + matchLen] != window_[matchPos + matchLen]) {
                    SplitEdge(r);
                    return;
                }
                ++matchLen;
            }
            if (matchLen >= 256) break;
            nodePos_[r] = static_cast<std::uint16_t>(curPos);
            q = r;
            std::uint32_t c = window_[curPos + matchLen];
            r = FindChild(q, c);
            if (r == 0) {
                LinkChild(q, c, curPos);
                return;
            }
            ++matchLen;
        }
        TakeChainPlace(r, curPos);
        owner_[curPos] = static_cast<std::uint16_t>(q);
        owner_[r] = 0;
        chainNext_[r] = static_cast<std::uint16_t>(curPos);
    }

    void Remove() {
        if (owner_[curPos] == 0) return;
        std::uint16_t prev = chainPrev_[curPos];
        std::uint16_t next = chainNext_[curPos];
        chainNext_[prev] = next;
        chainPrev_[next] = prev;
        std::int32_t r = owner_[curPos];
        owner_[curPos] = 0;
        if (r >= kRoots) return;
        if (--fanout_[r] > 1) return;
        std::int32_t t = Unslid(nodePos_[r] & ~kFlag);
        std::int32_t s = t;
        std::int32_t q = owner_[r];
        while (nodePos_[q] & kFlag) {
            std::int32_t u = Unslid(nodePos_[q] & ~kFlag);
            if (u > s) s = u;
            nodePos_[q] = static_cast<std::uint16_t>(s | 4096);
            q = owner_[q];
        }
        if (q < kRoots) {
            std::int32_t u = Unslid(nodePos_[q]);
            if (u > s) s = u;
            nodePos_[q] = static_cast<std::uint16_t>(s | 4096 | kFlag);
        }
        std::int32_t child = FindChild(r, window_[t + nodeDepth_[r]]);
        chainNext_[chainPrev_[child]] = chainNext_[child];
        chainPrev_[chainNext_[child]] = chainPrev_[child];
        TakeChainPlace(r, child);
        owner_[child] = owner_[r];
        owner_[r] = 0;
        chainNext_[r] = static_cast<std::uint16_t>(freeNode_);
        freeNode_ = r;
    }

    const Bytes &data_;
    std::size_t read_ = 0;
    std::vector<std::uint8_t> window_ = std::vector<std::uint8_t>(8448, 0);
    std::vector<std::uint16_t> chainNext_ = std::vector<std::uint16_t>(8192 + 16384, 0);
    std::vector<std::uint16_t> owner_ = std::vector<std::uint16_t>(8192, 0);
    std::vector<std::uint16_t> chainPrev_ = std::vector<std::uint16_t>(8192, 0);
    std::vector<std::uint16_t> nodePos_ = std::vector<std::uint16_t>(4352, 0);
    std::vector<std::uint8_t> nodeDepth_ = std::vector<std::uint8_t>(4352, 0);
    std::vector<std::uint8_t> fanout_ = std::vector<std::uint8_t>(4352, 0);
    std::int32_t freeNode_ = 0;
};

// The library's trie over data in memory mode, set up as a run sets it up.
class LibraryTrie {
  public:
    explicit LibraryTrie(const Bytes &data) {
        Engine().engineState.memoryInput = data.data();
        Engine().engineState.memoryInputLeft = static_cast<std::uint32_t>(data.size());
        Engine().engineState.plainCount = 0;
        ResetDictionary();
        std::memset(Engine().dictionary.window, 0, kWindowBytes);
        std::uint32_t n = SourceBlock(-1, Engine().dictionary.window + kWindowSize, kFirstRead);
        cursor_.Load();
        cursor_.lookahead = static_cast<std::int32_t>(n);
        cursor_.matchLen = 0;
        cursor_.curPos = kWindowSize;
        cursor_.Insert();
    }
    ~LibraryTrie() { cursor_.Store(); }

    void Advance() { cursor_.Advance(); }
    std::int32_t &matchLen() { return cursor_.matchLen; }
    std::int32_t matchPos() const { return cursor_.matchPos; }
    std::int32_t curPos() const { return cursor_.curPos; }
    std::int32_t lookahead() const { return cursor_.lookahead; }

  private:
    TrieCursor cursor_;
};

// Walks both over data with the encode loop's lazy rule and its clamps,
// and compares every match they report.
void ExpectSameMatches(const Bytes &data, const std::string &label) {
    ReferenceTrie old(data);
    LibraryTrie now(data);
    std::size_t steps = 0;
    auto clamp = [&] {
        old.matchLen = std::min(old.matchLen, old.lookahead);
        now.matchLen() = std::min(now.matchLen(), now.lookahead());
    };
    auto same = [&] {
        ++steps;
        if (old.matchLen == now.matchLen() && old.curPos == now.curPos() &&
            (old.matchLen < 2 || old.matchPos == now.matchPos())) {
            return true;
        }
        ADD_FAILURE() << label << ": step " << steps << ", match " << now.matchLen() << " at "
                      << now.matchPos() << ", the earlier trie " << old.matchLen << " at "
                      << old.matchPos;
        return false;
    };
    clamp();
    if (!same()) return;
    while (old.lookahead > 0) {
        std::int32_t lastLen = old.matchLen;
        old.Advance();
        now.Advance();
        clamp();
        if (!same()) return;
        if (old.matchLen > lastLen || lastLen < kMinMatch) continue;
        for (std::int32_t i = 1; i < lastLen; ++i) {
            old.Advance();
            now.Advance();
            if (!same()) return;
        }
        clamp();
    }
}

using MatchFinderDifferential = test::DictionaryTest;

// A small deterministic generator, so that every clone tests the same inputs.
struct Random {
    std::uint32_t state;
    std::uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

Bytes SmallAlphabet(Random &rng, std::size_t size, std::uint32_t letters) {
    Bytes out(size);
    for (auto &b : out)
        b = static_cast<std::uint8_t>('a' + rng.Below(letters));
    return out;
}

// How long the runs of a run generator are: shortest, plus below shortSpan,
// or below longSpan one time in longOneIn; up to maxGap - 1 random bytes
// follow each run (none when maxGap is 0).
struct RunShape {
    std::uint32_t shortest;
    std::uint32_t longOneIn;
    std::uint32_t longSpan;
    std::uint32_t shortSpan;
    std::uint32_t maxGap;
};

Bytes RunsOf(Random &rng, std::size_t size, std::uint32_t values, const RunShape &shape) {
    Bytes out;
    while (out.size() < size) {
        std::uint32_t span = rng.Below(shape.longOneIn) == 0 ? shape.longSpan : shape.shortSpan;
        std::size_t n = shape.shortest + rng.Below(span);
        out.insert(out.end(), n, static_cast<std::uint8_t>(rng.Below(values)));
        if (shape.maxGap == 0) continue;
        for (std::uint32_t k = rng.Below(shape.maxGap); k > 0; --k)
            out.push_back(static_cast<std::uint8_t>(rng.Below(256)));
    }
    out.resize(size);
    return out;
}

// Runs of random lengths (up to a few hundred) over a few values.
Bytes Runs(Random &rng, std::size_t size, std::uint32_t values) {
    return RunsOf(rng, size, values, {1, 4, 600, 20, 0});
}

// A random block repeated with the given period, with a few bytes changed,
// so that matches reach right to the edge of the window and just beyond.
Bytes Periodic(Random &rng, std::size_t size, std::size_t period, std::uint32_t letters) {
    Bytes unit = SmallAlphabet(rng, period, letters);
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = unit[i % period];
    for (std::size_t k = size / 700; k > 0; --k)
        out[rng.Below(static_cast<std::uint32_t>(size))] ^= 1;
    return out;
}

// Text with its words shuffled and its case changed here and there.
Bytes MutatedText(Random &rng, const Bytes &text, std::size_t size) {
    Bytes out;
    while (out.size() < size) {
        std::size_t at = rng.Below(static_cast<std::uint32_t>(text.size() - 300));
        std::size_t n = 20 + rng.Below(280);
        out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                   text.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (rng.Below(3) == 0) out.back() ^= 0x20;
    }
    out.resize(size);
    return out;
}

// One prefix followed by every byte value, again and again: nodes with many
// children, most of them outside the first few slots.
Bytes WideNodes(Random &rng, std::size_t size) {
    Bytes out;
    while (out.size() < size) {
        std::uint32_t prefix = rng.Below(3);
        for (std::uint32_t c = 0; c < 256; ++c) {
            std::uint32_t b = (c * 97 + rng.Below(2)) & 0xFF;
            out.insert(out.end(), {static_cast<std::uint8_t>('x' + prefix), 'y', 'z',
                                   static_cast<std::uint8_t>(b)});
        }
    }
    out.resize(size);
    return out;
}

// Runs longer than the longest match and than the window, over a few
// values, with short gaps: most positions lie inside full-length matches,
// and each one's leaf takes the place of the one a byte before it.
Bytes LongRuns(Random &rng, std::size_t size, std::uint32_t values) {
    return RunsOf(rng, size, values, {200, 3, 9000, 900, 4});
}

// Records drawn from a small pool of lines (some longer than the longest
// match), a field here and there changed, as in a table of records: long
// matches that end at different points, nodes deep in the trie spliced out
// and made again on every step.
Bytes RepeatedLines(Random &rng, std::size_t size, std::size_t lines, std::size_t longest) {
    std::vector<Bytes> pool;
    for (std::size_t i = 0; i < lines; ++i) {
        Bytes line = SmallAlphabet(rng, 8 + rng.Below(static_cast<std::uint32_t>(longest)), 20);
        line.push_back('\n');
        pool.push_back(line);
    }
    Bytes out;
    while (out.size() < size) {
        Bytes line = pool[rng.Below(static_cast<std::uint32_t>(pool.size()))];
        if (rng.Below(2) == 0) line[rng.Below(static_cast<std::uint32_t>(line.size()))] = '0';
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(size);
    return out;
}

TEST_F(MatchFinderDifferential, SameMatchesAsTheEarlierSearch) {
    Random rng{12};
    Bytes alice = test::FixtureFile("canterbury/alice29.txt");
    ASSERT_GE(alice.size(), 100000u);
    for (std::uint32_t letters : {1u, 2u, 3u, 4u, 16u}) {
        for (std::size_t size : {1u, 5u, 300u, 4351u, 4352u, 4353u, 20000u}) {
            ExpectSameMatches(
                SmallAlphabet(rng, size, letters),
                "letters " + std::to_string(letters) + " size " + std::to_string(size));
        }
    }
    for (std::uint32_t values : {1u, 2u, 5u, 256u})
        ExpectSameMatches(Runs(rng, 30000, values), "runs of " + std::to_string(values));
    for (std::size_t period : {255u, 256u, 257u, 4000u, 4094u, 4095u, 4096u, 4097u, 4100u}) {
        for (std::uint32_t letters : {2u, 256u}) {
            ExpectSameMatches(Periodic(rng, 24000, period, letters),
                              "period " + std::to_string(period));
        }
    }
    for (std::uint32_t seed = 1; seed <= 4; ++seed)
        ExpectSameMatches(test::RandomBytes(20000, seed), "random " + std::to_string(seed));
    ExpectSameMatches(alice, "alice29.txt");
    for (int i = 0; i < 6; ++i)
        ExpectSameMatches(MutatedText(rng, alice, 30000), "mixed text " + std::to_string(i));
    ExpectSameMatches(WideNodes(rng, 40000), "wide nodes");
    for (std::uint32_t values : {1u, 2u, 3u})
        ExpectSameMatches(LongRuns(rng, 60000, values), "long runs of " + std::to_string(values));
    for (std::size_t longest : {60u, 250u, 400u}) {
        for (std::size_t lines : {3u, 40u}) {
            ExpectSameMatches(RepeatedLines(rng, 60000, lines, longest),
                              "repeated lines up to " + std::to_string(longest) + ", " +
                                  std::to_string(lines) + " in the pool");
        }
    }
}

}  // namespace
}  // namespace kq
