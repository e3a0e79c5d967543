// build_and_read_back_test.cpp -- whole archives built with kqAppendFile and read back header by
// header (kqReadHeader, kqSkipFile, kqCopyFile), and a hand-built archive read
#include <gtest/gtest.h>

#include <map>

#include "tests/member/member_fixture.h"

namespace kq::test {
namespace {

// Writes whole archives to disk, walks them header by header and compares every member with its
// source bytes. The files map is the reference for both halves: BuildArchive appends its entries
// in map order and CheckArchive looks the expected bytes up by member name, so a test that drops a
// member from an archive drops it from the map too. Handles carry the position from one member to
// the next, which means each header read must be followed by a call that moves past that member's
// data. The last test bypasses the writer and lays out header bytes itself.
class BuildAndReadBack : public MemberTest {
  protected:
    // The map sorts by byte value, so D.ZIP comes first: capital D is 0x44 and a is 0x61. The
    // entries cover compressible text, an empty file, data that does not shrink, a name with a
    // directory and an extension that is stored.
    std::map<std::string, std::vector<std::uint8_t>> files = {
        {"a.txt", TextData(60000)},      {"empty.txt", {}},
        {"b.bin", RandomBytes(9000, 4)}, {"sub\\c.txt", Repeat("abc", 140)},
        {"D.ZIP", TextData(7000)},
    };

    // Appends every file as a member, then the end header.
    void BuildArchive(const std::string &archive) {
        std::int32_t out = Open(archive, KQ_OPEN_CREATE | KQ_OPEN_READ);
        int n = 0;
        for (const auto &[name, data] : files) {
            // The disk files are called in0, in1 and so on, because a member name such as
            // sub\c.txt travels in the block and need not be a usable path.
            std::string plain = dir.File("in" + std::to_string(n++));
            WriteFileBytes(plain, data);
            std::int32_t in = Open(plain, KQ_OPEN_READ);
            MemberBlock block = Block(in, out, name);
            // A failed ASSERT returns from this helper alone; the calling test carries on.
            ASSERT_EQ(kqAppendFile(&block), 0) << name;
            kqCloseFile(in);
        }
        // An empty name and no input make the end header, at which CheckArchive expects its walk
        // to finish.
        MemberBlock end = Block(-1, out, "");
        ASSERT_EQ(kqWriteHeader(&end), 0);
        kqCloseFile(out);
    }

    // Lists an archive the way kqNext walks it; tests and expands every
    // member and checks its bytes.
    std::vector<std::string> CheckArchive(const std::string &archive) {
        std::vector<std::string> names;
        MemberBlock block = Block(Open(archive, KQ_OPEN_READ), -1, "");
        std::int16_t r;
        while ((r = kqReadHeader(&block)) == 0) {
            names.push_back(block.name);
            // Testing does not use up the member: the expansion below still finds its data and
            // then leaves the stream at the next header.
            EXPECT_EQ(kqTestFile(&block), 0) << block.name;
            block.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
            EXPECT_EQ(kqExpandFile(&block), 0) << block.name;
            // Closed before the bytes are read back, so that all output has reached the file. The
            // handle is then set to -1, since the next member opens its own.
            kqCloseFile(block.outputHandle);
            block.outputHandle = -1;
            EXPECT_EQ(ReadFileBytes(expanded), files[block.name]) << block.name;
        }
        // The loop stops at any nonzero result, so this separates a proper end from a damaged
        // header.
        EXPECT_EQ(r, KQ_ERR_END_OF_ARCHIVE);
        kqCloseFile(block.inputHandle);
        return names;
    }
};

TEST_F(BuildAndReadBack, BuildListTestExpandAndCopy) {
    kqSetPassword("pw");
    std::string archive = dir.File("all.arq");
    BuildArchive(archive);

    // Every member tests good without the password.
    kqSetPassword("");
    {
        MemberBlock block = Block(Open(archive, KQ_OPEN_READ), -1, "");
        std::vector<std::int32_t> methods;
        while (kqReadHeader(&block) == 0) {
            // The flag is expected on every member, the empty one and the stored ones included.
            EXPECT_EQ(block.flags & KQ_FLAG_ENCIPHERED, KQ_FLAG_ENCIPHERED) << block.name;
            EXPECT_EQ(kqTestFile(&block), 0) << block.name;
            // Needed after the test call to bring the stream to the next header.
            EXPECT_EQ(kqSkipFile(&block), 0);
            methods.push_back(block.method);
        }
        // Names in map order: D.ZIP, a.txt, b.bin, empty.txt, sub\c.txt.
        std::vector<std::int32_t> expected = {KQ_METHOD_STORED, KQ_METHOD_COMPRESSED,
                                              KQ_METHOD_STORED, KQ_METHOD_STORED,
                                              KQ_METHOD_COMPRESSED};
        EXPECT_EQ(methods, expected);
        kqCloseFile(block.inputHandle);
    }

    // Expansion, unlike testing, needs the password the members were written with.
    kqSetPassword("pw");
    std::vector<std::string> names = CheckArchive(archive);
    std::vector<std::string> expected;
    for (const auto &entry : files)
        expected.push_back(entry.first);
    EXPECT_EQ(names, expected);

    // Copy all members but b.bin into a second archive.
    std::string second = dir.File("second.arq");
    {
        MemberBlock block = Block(Open(archive, KQ_OPEN_READ), -1, "");
        std::int32_t out = Open(second, KQ_OPEN_CREATE | KQ_OPEN_READ);
        while (kqReadHeader(&block) == 0) {
            if (std::string(block.name) == "b.bin") {
                // A member left out must still be stepped over, or the next kqReadHeader would
                // start in its data.
                EXPECT_EQ(kqSkipFile(&block), 0);
                continue;
            }
            block.outputHandle = out;
            EXPECT_EQ(kqCopyFile(block.inputHandle, out, &block), 0) << block.name;
        }
        MemberBlock end = Block(-1, out, "");
        kqWriteHeader(&end);
        kqCloseFile(out);
        kqCloseFile(block.inputHandle);
    }
    // The reference map and the name list must both lose the member before the second archive is
    // checked against them.
    files.erase("b.bin");
    expected.erase(std::find(expected.begin(), expected.end(), "b.bin"));
    EXPECT_EQ(CheckArchive(second), expected);
}

// Little-endian header fields written by hand.
void PutLE(std::vector<std::uint8_t> &out, std::uint32_t value, int count) {
    // The lowest byte goes first: 420 is 0x1A4, so four bytes come out as A4 01 00 00. A count
    // above 4 would shift a 32-bit value by its full width, which is undefined.
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends one header: fixed leading bytes, the name with its length and no terminator, the numeric
// fields, then the extra bytes with their length. The caller must append exactly packed bytes of
// data next, because the reader finds the following header by that size.
void HandHeader(std::vector<std::uint8_t> &out, std::uint8_t needed, const std::string &name,
                std::uint32_t packed, std::uint32_t plain, std::uint32_t crc, std::uint8_t method,
                const std::vector<std::uint8_t> &extra) {
    out.insert(out.end(), {0x67, 0x57, 0x04, 0x01, 0x12, needed});
    PutLE(out, static_cast<std::uint32_t>(name.size()), 2);
    out.insert(out.end(), name.begin(), name.end());
    PutLE(out, 1000000000u, 4);  // fileTime
    PutLE(out, 0x8180, 2);       // fileMode
    PutLE(out, 0, 4);            // ownerId, groupId
    PutLE(out, packed, 4);
    PutLE(out, plain, 4);
    PutLE(out, crc, 4);
    out.insert(out.end(), {method, 16, 0, 0, 0, 0, 0, 0, 0});
    PutLE(out, static_cast<std::uint32_t>(extra.size()), 2);
    out.insert(out.end(), extra.begin(), extra.end());
}

TEST_F(BuildAndReadBack, ReadsHandBuiltArchive) {
    const std::vector<std::uint8_t> packed = {0x00, 0x05, 0x30, 0x09, 0x2B, 0xFD, 0x13,
                                              0x72, 0x93, 0x22, 0x56, 0x05, 0x87, 0xA0};
    const std::string hello = "hello, world";
    std::vector<std::uint8_t> bytes;
    // The five extra bytes have to be skipped to reach the 14 packed ones, which expand to 420.
    // The forward slash in the name is read back as a backslash.
    HandHeader(bytes, 0x12, "old/abc.txt", 14, 420, 0x907DCE0Du, 2, {1, 2, 3, 4, 5});
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    // Stored as it stands, so the packed and plain sizes are both 12.
    HandHeader(bytes, 0x31, "hello.txt", 12, 12,
               kqBufCRC32(hello.data(), static_cast<std::int32_t>(hello.size())), 1, {});
    bytes.insert(bytes.end(), hello.begin(), hello.end());
    // Asks for 0x32, one more than the 0x31 accepted just before, so reading this header must end
    // in KQ_ERR_VERSION.
    HandHeader(bytes, 0x32, "new.txt", 0, 0, 0, 1, {});
    std::string archive = dir.File("hand.arq");
    WriteFileBytes(archive, bytes);

    MemberBlock block = Block(Open(archive, KQ_OPEN_READ), -1, "");
    ASSERT_EQ(kqReadHeader(&block), 0);
    EXPECT_STREQ(block.name, "old\\abc.txt");
    EXPECT_EQ(block.versionNeeded, 0x12);
    EXPECT_EQ(kqTestFile(&block), 0);
    block.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
    ASSERT_EQ(kqExpandFile(&block), 0);
    kqCloseFile(block.outputHandle);
    EXPECT_EQ(ReadFileBytes(expanded), Repeat("abc", 140));

    ASSERT_EQ(kqReadHeader(&block), 0);
    EXPECT_STREQ(block.name, "hello.txt");
    EXPECT_EQ(block.versionNeeded, 0x31);
    block.outputHandle = Open(expanded, KQ_OPEN_CREATE | KQ_OPEN_READ);
    ASSERT_EQ(kqExpandFile(&block), 0);
    kqCloseFile(block.outputHandle);
    EXPECT_EQ(ReadFileBytes(expanded), std::vector<std::uint8_t>(hello.begin(), hello.end()));

    EXPECT_EQ(kqReadHeader(&block), KQ_ERR_VERSION);
}

}  // namespace
}  // namespace kq::test
