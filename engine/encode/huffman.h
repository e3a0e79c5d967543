// huffman.h -- length-limited canonical Huffman codes from symbol frequencies
#ifndef KQ_ENGINE_ENCODE_HUFFMAN_H
#define KQ_ENGINE_ENCODE_HUFFMAN_H

#include <cstdint>

namespace kq {

// freq has 2m - 1 entries (symbol frequencies in 0..m-1, node sums above);
// fills lengths (m bytes, at most 16) and the codes (right-aligned) of the
// symbols that occur; the other entries of codes are left undefined, as such
// codes are never sent.  Returns the root: >= m when two or more symbols
// occur, else the only symbol that occurs (0 when none does) with every
// length 0.
std::int32_t BuildHuffmanTree(std::int32_t m, std::uint16_t *freq, std::uint8_t *lengths,
                              std::uint16_t *codes);
// The same code, given the symbols that occur (count of them, in increasing
// order, exactly those with freq != 0): apart from clearing lengths, the work
// then follows the symbols that occur and not the size of the alphabet.
std::int32_t BuildHuffmanTree(std::int32_t m, std::uint16_t *freq, const std::uint16_t *symbols,
                              std::int32_t count, std::uint8_t *lengths, std::uint16_t *codes);

}  // namespace kq

#endif
