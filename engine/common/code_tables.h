// code_tables.h -- code lengths and tree links shared by the decoder and the encoder
#ifndef KQ_ENGINE_COMMON_CODE_TABLES_H
#define KQ_ENGINE_COMMON_CODE_TABLES_H

#include <cstdint>

namespace kq {

constexpr int kWindowSize = 4096;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int kMainSymbols = 510;       // 0..255 literals, 256..509 match lengths 3..256
constexpr int kLengthCodeSymbols = 19;  // code lengths of the main alphabet
constexpr int kOffsetClasses = 13;      // offset classes 0..12
constexpr int kTreeNodes = 2 * kMainSymbols - 1;

}  // namespace kq

#endif
