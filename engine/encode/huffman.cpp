// huffman.cpp -- code lengths limited to 16 bits and canonical codes, built with a min-heap
#include "engine/encode/huffman.h"

#include <cstring>

#include "engine/common/code_tables.h"
#include "engine/common/engine_context.h"

namespace kq {

namespace {

constexpr std::uint32_t kKraftTotal = 1u << kMaxCodeLength;

// Moves the entry of slot down to its place.  On equal frequencies the left
// child is taken, and an entry stops above a child of equal frequency.
void SiftDown(std::int32_t slot) {
    HuffmanState &h = Engine().huffmanState;
    std::uint16_t entry = h.heap[slot];
    while (2 * slot <= h.heapSize) {
        std::int32_t child = 2 * slot;
        if (child < h.heapSize && h.freq[h.heap[child]] > h.freq[h.heap[child + 1]]) ++child;
        if (h.freq[entry] <= h.freq[h.heap[child]]) break;
        h.heap[slot] = h.heap[child];
        slot = child;
    }
    h.heap[slot] = entry;
}

// Leaves per depth; depths beyond 16 are counted at 16.  The recursion is at
// most one level per symbol deep.
void TallyDepths(std::int32_t node) {
    HuffmanState &h = Engine().huffmanState;
    if (node < h.alphabetSize) {
        ++h.depthCount[h.depth < kMaxCodeLength ? h.depth : kMaxCodeLength];
        return;
    }
    ++h.depth;
    TallyDepths(Engine().codeTables.treeLeft[node]);
    TallyDepths(Engine().codeTables.treeRight[node]);
    --h.depth;
}

// Returns the longest length given.  The loops over lengths stop there: a
// code of a few symbols is a few levels deep.  Only a tree deeper than 16
// overshoots the total, and then some leaves were counted at 16.
std::int32_t AssignLengths(std::int32_t root) {
    HuffmanState &h = Engine().huffmanState;
    for (std::uint16_t &c : h.depthCount)
        c = 0;
    TallyDepths(root);
    std::int32_t longest = kMaxCodeLength;
    while (h.depthCount[longest] == 0)
        --longest;
    std::uint32_t total = 0;
    for (std::int32_t length = 1; length <= longest; ++length) {
        total += static_cast<std::uint32_t>(h.depthCount[length]) << (kMaxCodeLength - length);
    }
    // Each pass drops one 16-bit code and lengthens one shorter code by a
    // bit: the total falls by exactly one.
    while (total != kKraftTotal) {
        --h.depthCount[kMaxCodeLength];
        for (std::int32_t length = kMaxCodeLength - 1; length >= 1; --length) {
            if (h.depthCount[length] != 0) {
                --h.depthCount[length];
                h.depthCount[length + 1] += 2;
                break;
            }
        }
        --total;
    }
    // Lengths go out in the order the symbols left the heap, rarest first,
    // longest first; this is not always a symbol's own depth in the tree.
    for (std::int32_t length = longest; length >= 1; --length) {
        for (std::uint32_t k = h.depthCount[length]; k > 0; --k) {
            h.lengths[*h.sortCursor++] = static_cast<std::uint8_t>(length);
        }
    }
    return longest;
}

// Only the symbols that occur get a code: a block of a few symbols from a
// large alphabet should not pay for the alphabet.
void AssignCodes(std::int32_t longest, const std::uint16_t *symbols, std::int32_t count,
                 const std::uint8_t *lengths, std::uint16_t *codes) {
    std::uint16_t first[kMaxCodeLength + 1] = {};
    for (std::int32_t length = 1; length < longest; ++length) {
        first[length + 1] = static_cast<std::uint16_t>(
            (first[length] + Engine().huffmanState.depthCount[length]) * 2);
    }
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint16_t s = symbols[i];
        codes[s] = first[lengths[s]]++;
    }
}

}  // namespace

std::int32_t BuildHuffmanTree(std::int32_t m, std::uint16_t *freq, const std::uint16_t *symbols,
                              std::int32_t count, std::uint8_t *lengths, std::uint16_t *codes) {
    HuffmanState &h = Engine().huffmanState;
    h.alphabetSize = m;
    h.freq = freq;
    h.lengths = lengths;
    h.codes = codes;
    h.depth = 0;
    std::memset(lengths, 0, static_cast<std::size_t>(m));
    // In increasing symbol order, as a walk over the whole alphabet would
    // put them: the heap's tie-breaks depend on it.
    h.heapSize = count;
    h.heap[1] = 0;
    for (std::int32_t i = 0; i < count; ++i)
        h.heap[i + 1] = symbols[i];
    if (h.heapSize < 2) {
        codes[h.heap[1]] = 0;
        return h.heap[1];
    }
    for (std::int32_t slot = h.heapSize / 2; slot >= 1; --slot)
        SiftDown(slot);

    h.sortCursor = codes;
    std::int32_t nextNode = m;
    std::int32_t k = 0;
    while (h.heapSize > 1) {
        std::uint16_t i = h.heap[1];
        if (i < m) *h.sortCursor++ = i;
        h.heap[1] = h.heap[h.heapSize--];
        SiftDown(1);
        std::uint16_t j = h.heap[1];
        if (j < m) *h.sortCursor++ = j;
        k = nextNode++;
        freq[k] = static_cast<std::uint16_t>(freq[i] + freq[j]);
        h.heap[1] = static_cast<std::uint16_t>(k);
        SiftDown(1);
        Engine().codeTables.treeLeft[k] = i;
        Engine().codeTables.treeRight[k] = j;
    }
    h.sortCursor = codes;
    AssignCodes(AssignLengths(k), symbols, count, lengths, codes);
    return k;
}

std::int32_t BuildHuffmanTree(std::int32_t m, std::uint16_t *freq, std::uint8_t *lengths,
                              std::uint16_t *codes) {
    std::uint16_t symbols[kMainSymbols];
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < m; ++i) {
        if (freq[i] != 0) symbols[count++] = static_cast<std::uint16_t>(i);
    }
    return BuildHuffmanTree(m, freq, symbols, count, lengths, codes);
}

}  // namespace kq
