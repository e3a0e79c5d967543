// member_fixture.h -- a test fixture that compresses and expands members through the exports
#ifndef KQ_TESTS_MEMBER_MEMBER_FIXTURE_H
#define KQ_TESTS_MEMBER_MEMBER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kq.h"
#include "tests/support/test_support.h"

namespace kq::test {

inline std::vector<std::uint8_t> Repeat(const std::string &unit, std::size_t times) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < times; ++i)
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    return bytes;
}

// Text-like data that compresses well and spans several windows.
inline std::vector<std::uint8_t> TextData(std::size_t size) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t n = 1;
    while (bytes.size() < size) {
        std::string line = "line " + std::to_string(n) + ": the quick brown fox " +
                           std::to_string(n * 7919u % 1000) + " jumps\n";
        bytes.insert(bytes.end(), line.begin(), line.end());
        ++n;
    }
    bytes.resize(size);
    return bytes;
}

class MemberTest : public ::testing::Test {
  protected:
    void SetUp() override { kqInit(); }
    void TearDown() override {
        for (std::int32_t h = 0; h < KQ_MAX_HANDLES; ++h)
            kqCloseFile(h);
        kqCleanup();
    }

    std::int32_t Open(const std::string &name, std::int32_t mode) {
        std::int32_t h = kqOpenFile(name.c_str(), mode);
        EXPECT_GE(h, 0) << name;
        return h;
    }

    // A block naming input and output, with name as the member name.
    static MemberBlock Block(std::int32_t input, std::int32_t output, const std::string &name) {
        MemberBlock block;
        std::memset(&block, 0, sizeof block);
        block.inputHandle = input;
        block.outputHandle = output;
        std::strncpy(block.name, name.c_str(), KQ_NAME_SIZE - 1);
        return block;
    }

    // Writes data to a file called name and compresses it with
    // kqCompressFile into the stored-bytes file; returns the result.
    std::int16_t Compress(const std::string &name, const std::vector<std::uint8_t> &data,
                          MemberBlock &block) {
        return CompressAs("plain.dat", name, data, block);
    }
    std::int16_t CompressAs(const std::string &file, const std::string &name,
                            const std::vector<std::uint8_t> &data, MemberBlock &block) {
        std::string plain = dir.File(file);
        WriteFileBytes(plain, data);
        std::int32_t in = Open(plain, KQ_OPEN_READ);
        std::int32_t out = Open(stored, KQ_OPEN_CREATE | KQ_OPEN_READ);
        block = Block(in, out, name);
        std::int16_t r = kqCompressFile(&block);
        kqCloseFile(in);
        kqCloseFile(out);
        return r;
    }

    // Expands the stored bytes (with block's fields) into the expanded file.
    std::int16_t Expand(MemberBlock &block) {
        std::int32_t in = Open(stored, KQ_OPEN_READ);
        std::int32_t out = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
        block.inputHandle = in;
        block.outputHandle = out;
        std::int16_t r = kqExpandFile(&block);
        afterExpand = kqTell(in);
        kqCloseFile(in);
        kqCloseFile(out);
        return r;
    }

    TempDir dir;
    std::string stored = dir.File("stored.bin");
    std::string expanded = dir.File("expanded.bin");
    std::int32_t afterExpand = -1;
};

}  // namespace kq::test

#endif
