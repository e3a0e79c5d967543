// noise_file.h -- large files of bytes that do not compress, written and checked without a copy
//
// Header-only and on the standard library alone, so that the archiver's end-to-end tests, which
// link no part of the library, use it too.
#ifndef KQ_TESTS_SUPPORT_NOISE_FILE_H
#define KQ_TESTS_SUPPORT_NOISE_FILE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kq_noise {

constexpr std::size_t kChunk = 1 << 20;

// splitmix64: the same bytes for the same seed, so that an extracted file is
// checked against the stream itself.
class Noise {
  public:
    explicit Noise(std::uint64_t seed) : state_(seed) {}
    void Fill(std::vector<char> &bytes) {
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            for (int b = 0; b < 8; ++b)
                bytes[i + b] = static_cast<char>(z >> (8 * b));
        }
    }

  private:
    std::uint64_t state_;
};

inline void WriteNoise(const std::filesystem::path &path, std::uint64_t size, std::uint64_t seed) {
    Noise noise(seed);
    std::vector<char> chunk(kChunk);
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t done = 0; done < size;) {
        noise.Fill(chunk);
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    ASSERT_TRUE(out.good()) << path;
}

// Whether path holds exactly the first size bytes of seed's noise.
inline bool HoldsNoise(const std::filesystem::path &path, std::uint64_t size, std::uint64_t seed) {
    std::error_code error;
    if (std::filesystem::file_size(path, error) != size || error) return false;
    Noise noise(seed);
    std::vector<char> expected(kChunk);
    std::vector<char> actual(kChunk);
    std::ifstream in(path, std::ios::binary);
    for (std::uint64_t done = 0; done < size;) {
        noise.Fill(expected);
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
        in.read(actual.data(), static_cast<std::streamsize>(n));
        if (!in || !std::equal(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(n),
                               expected.begin()))
            return false;
        done += n;
    }
    return true;
}

}  // namespace kq_noise

#endif
