// crc.cpp -- CRC-32 table construction, the sliced block loop and the exported CRC functions
#include "engine/common/crc.h"

#include <array>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>
#define KQ_CRC_CARRYLESS 1
#endif

#include "kq.h"

namespace kq {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

constexpr std::uint32_t CrcOfByte(std::uint32_t c) {
    for (int k = 0; k < 8; ++k)
        c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    return c;
}

// The block loop takes 16 bytes a step: every byte of a step is looked up
// in its own row of kCrcTables independently of the others and the results
// are combined with XOR: one dependency chain per 16 bytes instead of one per
// byte.
constexpr int kSlices = kCrcSlices;
using SliceTables = std::array<std::array<std::uint32_t, 256>, kSlices>;

constexpr SliceTables MakeSliceTables() {
    SliceTables rows{};
    for (std::uint32_t i = 0; i < 256; ++i)
        rows[0][i] = CrcOfByte(i);
    for (int k = 1; k < kSlices; ++k)
        for (std::uint32_t i = 0; i < 256; ++i)
            rows[k][i] = (rows[k - 1][i] >> 8) ^ rows[0][rows[k - 1][i] & 0xFF];
    return rows;
}

}  // namespace

constexpr SliceTables kCrcTables = MakeSliceTables();

namespace {

// Four bytes as a little-endian word, whatever the host's byte order or the
// pointer's alignment; compilers turn it into one load where they can.
inline std::uint32_t LoadLE32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The four lookups of one word whose first byte is looked up in row top.
inline std::uint32_t Word(std::uint32_t w, int top) {
    const auto &t = kCrcTables;
    return t[top][w & 0xFF] ^ t[top - 1][(w >> 8) & 0xFF] ^ t[top - 2][(w >> 16) & 0xFF] ^
           t[top - 3][w >> 24];
}

}  // namespace

std::uint32_t CrcBlockSliced(std::uint32_t crc, const void *data, std::size_t length) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    const auto &row0 = kCrcTables[0];
    for (; length >= kSlices; length -= kSlices, p += kSlices) {
        // The three words that do not depend on crc are combined apart, so
        // that only four lookups lie on the chain from one step to the next.
        std::uint32_t rest =
            Word(LoadLE32(p + 4), 11) ^ Word(LoadLE32(p + 8), 7) ^ Word(LoadLE32(p + 12), 3);
        crc = Word(crc ^ LoadLE32(p), 15) ^ rest;
    }
    for (; length > 0; --length, ++p)
        crc = (crc >> 8) ^ row0[(crc ^ *p) & 0xFF];
    return crc;
}

namespace {

#if defined(KQ_CRC_CARRYLESS)
// Carry-less multiplication folds 64 bytes a step: four 128-bit lanes are
// each multiplied by x^512 mod P and added to the next 64 bytes, then the
// lanes are folded into one, that one to 64 and 32 bits, and a Barrett
// reduction leaves the CRC.  The constants are powers of x modulo the
// bit-reflected polynomial, shifted as the reflected multiply wants them.
// The same instructions exist in 32-bit mode, so both builds take this path.
constexpr long long kFold512Low = 0x154442bd4LL;   // x^(4*128+32) mod P
constexpr long long kFold512High = 0x1c6e41596LL;  // x^(4*128-32) mod P
constexpr long long kFold128Low = 0x1751997d0LL;   // x^(128+32) mod P
constexpr long long kFold128High = 0x0ccaa009eLL;  // x^(128-32) mod P
constexpr long long kFold64 = 0x163cd6124LL;       // x^64 mod P
constexpr long long kPolynomialBits = 0x1db710641LL;
constexpr long long kBarrettQuotient = 0x1f7011641LL;  // x^64 / P

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i keys) {
    return _mm_xor_si128(_mm_clmulepi64_si128(lane, keys, 0x00),
                         _mm_clmulepi64_si128(lane, keys, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const std::uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// length is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse2"))) std::uint32_t CarrylessBlock(std::uint32_t crc,
                                                                    const std::uint8_t *p,
                                                                    std::size_t length) {
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
    p += 64;
    length -= 64;
    __m128i keys = _mm_set_epi64x(kFold512High, kFold512Low);
    for (; length >= 64; length -= 64, p += 64) {
        x1 = _mm_xor_si128(Fold(x1, keys), Load(p));
        x2 = _mm_xor_si128(Fold(x2, keys), Load(p + 16));
        x3 = _mm_xor_si128(Fold(x3, keys), Load(p + 32));
        x4 = _mm_xor_si128(Fold(x4, keys), Load(p + 48));
    }
    keys = _mm_set_epi64x(kFold128High, kFold128Low);
    x1 = _mm_xor_si128(Fold(x1, keys), x2);
    x1 = _mm_xor_si128(Fold(x1, keys), x3);
    x1 = _mm_xor_si128(Fold(x1, keys), x4);
    for (; length >= 16; length -= 16, p += 16)
        x1 = _mm_xor_si128(Fold(x1, keys), Load(p));
    // 128 bits to 64, which also appends the 32 zero bits a CRC implies.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, keys, 0x10));
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    x1 = _mm_xor_si128(
        _mm_srli_si128(x1, 4),
        _mm_clmulepi64_si128(_mm_and_si128(x1, low32), _mm_set_epi64x(0, kFold64), 0x00));
    keys = _mm_set_epi64x(kBarrettQuotient, kPolynomialBits);
    __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), keys, 0x10), low32);
    x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(q, keys, 0x00));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool HasCarryless() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    return (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
}
#endif

}  // namespace

std::uint32_t CrcBlock(std::uint32_t crc, const void *data, std::size_t length) {
#if defined(KQ_CRC_CARRYLESS)
    static const bool carryless = HasCarryless();
    // Below 64 bytes the setup costs more than the sliced loop.
    if (carryless && length >= 64) {
        const auto *p = static_cast<const std::uint8_t *>(data);
        std::size_t folded = length & ~static_cast<std::size_t>(15);
        crc = CarrylessBlock(crc, p, folded);
        return CrcBlockSliced(crc, p + folded, length - folded);
    }
#endif
    return CrcBlockSliced(crc, data, length);
}

}  // namespace kq

extern "C" {

// The tables are compiled in, so both work before kqInit and after
// kqCleanup too.
KQ_EXPORT uint32_t KQ_API kq_ComputeCRC32Block(uint32_t crc, const void *data, uint32_t length) {
    if (data == nullptr || length == 0) return crc;
    return kq::CrcBlock(crc, data, length);
}

KQ_EXPORT uint32_t KQ_API kqBufCRC32(const void *data, int32_t length) {
    if (data == nullptr || length <= 0) return 0;
    return ~kq::CrcBlock(0xFFFFFFFFu, data, static_cast<uint32_t>(length));
}

}  // extern "C"
