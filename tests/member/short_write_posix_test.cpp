// short_write_posix_test.cpp -- member compression and expansion into a file that cannot grow
// past every offset in turn
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/member/member_fixture.h"

namespace kq::test {
namespace {

using ShortWrites = MemberTest;

// The limits to try for an output that grows to size bytes: the stream
// buffer is 32 KiB, so the operating system's writes start at multiples of
// it, and every byte near those is tried (a write refused whole, or cut
// after a few bytes), every byte of the first and last edge, every byte
// near a 4 KiB boundary, and a prime stride between (wider where each try
// costs a whole compression).  Builds under AddressSanitizer try fewer.
std::vector<std::int64_t> RoomsUpTo(std::int64_t size, std::int64_t edge, std::int64_t stride) {
    std::set<std::int64_t> rooms;
    for (std::int64_t n = 0; n <= size; ++n) {
        std::int64_t buffer = n % (32 * 1024);
        std::int64_t page = n % 4096;
        bool nearWrite = buffer <= 80 || buffer >= 32 * 1024 - 4;
        bool nearPage = !kSanitizedBuild && (page <= 3 || page >= 4096 - 3);
        bool nearEnd = n < edge || n > size - edge;
        if (nearWrite || nearPage || nearEnd || n % stride == 0) rooms.insert(n);
    }
    return {rooms.begin(), rooms.end()};
}

// Compression into a file that fills at any byte: success only with the
// whole member written, else the full disk reported.  The second input does
// not compress, so its member is written twice: encoded, then stored over
// it.
TEST_F(ShortWrites, CompressionIntoAFileThatFillsAnywhereSaysSo) {
    const std::vector<std::uint8_t> inputs[] = {TextData(300000), RandomBytes(40000, 21)};
    for (const auto &data : inputs) {
        MemberBlock block;
        ASSERT_EQ(Compress("data.txt", data, block), KQ_OK);
        const auto whole = ReadFileBytes(stored);
        // The input stays as it is: the child may not write it.
        auto compress = [&] {
            std::int32_t in = Open(dir.File("plain.dat"), KQ_OPEN_READ);
            std::int32_t out = Open(stored, KQ_OPEN_CREATE | KQ_OPEN_READ);
            MemberBlock attempt = Block(in, out, "data.txt");
            std::int16_t r = kqCompressFile(&attempt);
            kqCloseFile(in);
            kqCloseFile(out);
            return std::vector<std::int16_t>{r};
        };
        std::map<int, int> outcomes;
        const auto rooms = RoomsUpTo(static_cast<std::int64_t>(whole.size()),
                                     kSanitizedBuild ? 16 : 100, kSanitizedBuild ? 4001 : 1009);
        for (std::int64_t room : rooms) {
            SCOPED_TRACE("room for " + std::to_string(room) + " of " +
                         std::to_string(whole.size()) + " bytes");
            auto codes = InChildWithRoom(room, compress);
            ASSERT_EQ(codes.size(), 1u) << "the child did not finish";
            ++outcomes[codes[0]];
            if (codes[0] == KQ_OK) {
                EXPECT_EQ(ReadFileBytes(stored), whole) << "success with a partial member";
            } else {
                EXPECT_TRUE(codes[0] == KQ_ERR_DISK_FULL || codes[0] == KQ_ERR_SHORT_WRITE)
                    << codes[0];
            }
            if (room >= static_cast<std::int64_t>(whole.size())) {
                EXPECT_EQ(codes[0], KQ_OK);
            }
            if (HasFailure()) break;
        }
        std::printf("compressing %zu bytes into %zu: %zu limits; results", data.size(),
                    whole.size(), rooms.size());
        for (const auto &[code, count] : outcomes)
            std::printf(" %d: %d", code, count);
        std::printf("\n");
    }
}

// Expansion into a file that fills at any byte: success only with the whole
// file written, else the full disk reported; a compressed and a stored
// member.
TEST_F(ShortWrites, ExpansionIntoAFileThatFillsAnywhereSaysSo) {
    const std::vector<std::uint8_t> inputs[] = {TextData(150000), RandomBytes(70000, 22)};
    for (const auto &data : inputs) {
        MemberBlock block;
        ASSERT_EQ(Compress("data.txt", data, block), KQ_OK);
        auto expand = [&] {
            MemberBlock attempt = block;
            return std::vector<std::int16_t>{Expand(attempt)};
        };
        std::map<int, int> outcomes;
        const auto rooms = RoomsUpTo(static_cast<std::int64_t>(data.size()),
                                     kSanitizedBuild ? 64 : 300, kSanitizedBuild ? 499 : 211);
        for (std::int64_t room : rooms) {
            SCOPED_TRACE("room for " + std::to_string(room) + " of " + std::to_string(data.size()) +
                         " bytes, method " + std::to_string(block.method));
            auto codes = InChildWithRoom(room, expand);
            ASSERT_EQ(codes.size(), 1u) << "the child did not finish";
            ++outcomes[codes[0]];
            if (codes[0] == KQ_OK) {
                EXPECT_EQ(ReadFileBytes(expanded), data) << "success with a partial file";
            } else {
                EXPECT_EQ(codes[0], KQ_ERR_SHORT_WRITE);
            }
            if (room >= static_cast<std::int64_t>(data.size())) {
                EXPECT_EQ(codes[0], KQ_OK);
            }
            if (HasFailure()) break;
        }
        std::printf("expanding %zu bytes (method %d): %zu limits; results", data.size(),
                    block.method, rooms.size());
        for (const auto &[code, count] : outcomes)
            std::printf(" %d: %d", code, count);
        std::printf("\n");
    }
}

}  // namespace
}  // namespace kq::test
