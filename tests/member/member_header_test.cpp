// member_header_test.cpp -- MemberHeaders: exact bytes, version rules, names and damaged input
#include "member/member_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/stream_table.h"
#include "kq.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

using test::RandomBytes;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

using Bytes = std::vector<std::uint8_t>;

// Appends the low count bytes of value, lowest byte first, so Put(h, 0x2345, 2) adds 45 23. It
// does not go through PutLE, so the expected headers stay independent of the code being tested.
void Put(Bytes &out, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A header built by hand: name as stored (with '/'), fixed tail values.
Bytes MakeHeader(const std::string &name, std::uint8_t versionNeeded = 0x31,
                 const Bytes &extra = {}, std::uint8_t versionMadeBy = 0x31) {
    // Eight bytes come before the name: four of magic, the two version bytes and the two-byte name
    // length. The size is taken from name, so an empty name or one of 255 characters also gives a
    // well-formed length field.
    Bytes h = {0x67, 0x57, 0x04, 0x01, versionMadeBy, versionNeeded};
    Put(h, static_cast<std::uint32_t>(name.size()), 2);
    h.insert(h.end(), name.begin(), name.end());
    // From here to the extra length is a fixed 33-byte tail. The exact-bytes test sets the same
    // values in its block and the field-reading test expects them back, so a change here must be
    // made in both.
    Put(h, 0x5F3759DF, 4);                // fileTime
    Put(h, 0x81A4, 2);                    // fileMode
    Put(h, 0x2345, 2);                    // ownerId
    Put(h, 0x0064, 2);                    // groupId
    Put(h, 0x01020304, 4);                // compressedSize
    Put(h, 0xA0B0C0D0, 4);                // uncompressedSize
    Put(h, 0xCAFEBABE, 4);                // storedCrc
    h.insert(h.end(), {2, 16, 4, 0x7E});  // method, host, flags, reserved
    h.insert(h.end(), {0x11, 0x22, 0x33, 0x44, 0x55});
    // The extra length closes the fixed tail; the extra bytes follow it and are the last thing
    // before the member's stored data.
    Put(h, static_cast<std::uint32_t>(extra.size()), 2);
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
}

// Shared state for the header tests: one archive path in a temporary directory and one zeroed
// block. dir must be declared before file, because members are initialised in declaration order
// and file is built from dir.
struct MemberHeader : ::testing::Test {
    TempDir dir;
    std::string file = dir.File("archive.arq");
    MemberBlock block{};

    // Closes every slot, open or not, so a test may stop at a failed assertion or simply leave its
    // handle open. The body runs before dir is destroyed, so the files are closed by the time the
    // directory object goes.
    ~MemberHeader() override {
        for (std::int32_t h = 0; h < kStreamCount; ++h)
            kqCloseFile(h);
    }
    // Opens bytes for reading into block.inputHandle.
    void OpenBytes(const Bytes &bytes) {
        // Each call replaces the same archive file and overwrites block.inputHandle. A test that
        // calls this repeatedly closes the previous handle first, or the slot would stay taken
        // until the fixture ends.
        WriteFileBytes(file, bytes);
        block.inputHandle = kqOpenFile(file.c_str(), KQ_OPEN_READ);
        // A failed assertion here leaves only this helper, not the calling test. Zero is a valid
        // handle, hence the comparison with 0.
        ASSERT_GE(block.inputHandle, 0);
    }
    void OpenForWriting() {
        block.outputHandle = kqOpenFile(file.c_str(), KQ_OPEN_CREATE | KQ_OPEN_WRITE);
        ASSERT_GE(block.outputHandle, 0);
    }
    Bytes CloseAndRead() {
        // Closing comes first so that output still held in the stream's buffer reaches the file
        // before it is read back.
        kqCloseFile(block.outputHandle);
        return ReadFileBytes(file);
    }
};

TEST(LittleEndian, PutAndGetTheLowBytes) {
    std::uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Three bytes of 0xAABBCCDD are stored as DD CC BB; the top byte AA is dropped, and reading
    // three bytes gives 0xBBCCDD.
    PutLE(3, 0xAABBCCDD, bytes);
    EXPECT_EQ(bytes[0], 0xDD);
    EXPECT_EQ(bytes[2], 0xBB);
    EXPECT_EQ(bytes[3], 0xEE);  // beyond count: untouched
    EXPECT_EQ(GetLE(3, bytes), 0xBBCCDDu);
    PutLE(4, 0x80000001, bytes);
    EXPECT_EQ(GetLE(4, bytes), 0x80000001u);
    EXPECT_EQ(GetLE(1, bytes), 0x01u);
}

TEST_F(MemberHeader, WritesTheExactBytesAndKeepsBackslashesInTheBlock) {
    OpenForWriting();
    std::strcpy(block.name, "dir\\file.txt");
    block.versionMadeBy = 0x12;  // byte 4 is still this library's own version
    block.versionNeeded = 0x31;
    block.fileTime = 0x5F3759DF;
    block.fileMode = 0x81A4;
    block.ownerId = 0x12345;  // cut to 16 bits
    block.groupId = 0x0064;
    block.compressedSize = 0x01020304;
    block.uncompressedSize = 0xA0B0C0D0;
    block.storedCrc = 0xCAFEBABE;
    block.method = 0x102;  // cut to 8 bits
    block.hostSystem = 16;
    block.flags = 4;
    block.reservedByte = 0x7E;
    block.extraLength = 9;  // always written as 0
    const std::uint8_t headerBytes[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(block.headerBytes, headerBytes, 5);

    ASSERT_EQ(kqWriteHeader(&block), KQ_OK);
    EXPECT_STREQ(block.name, "dir\\file.txt");
    EXPECT_EQ(block.nameLength, 12);
    EXPECT_EQ(block.extraLength, 0);
    EXPECT_EQ(block.versionMadeBy, 0x12);
    // The file holds '/' and 0x31 in byte 4, while the checks above show that the block keeps its
    // backslash and its own versionMadeBy of 0x12.
    EXPECT_EQ(CloseAndRead(), MakeHeader("dir/file.txt"));
}

TEST_F(MemberHeader, ZeroVersionsBecomeTheLibraryVersion) {
    OpenForWriting();
    std::strcpy(block.name, "a");
    ASSERT_EQ(kqWriteHeader(&block), KQ_OK);
    EXPECT_EQ(block.versionMadeBy, 0x31);
    EXPECT_EQ(block.versionNeeded, 0x31);
    Bytes bytes = CloseAndRead();
    // 8 bytes before the name, 1 for the name and 33 of tail: 42 in all, with no extra bytes.
    ASSERT_EQ(bytes.size(), 8u + 1 + 33);
    EXPECT_EQ(bytes[4], 0x31);
    EXPECT_EQ(bytes[5], 0x31);
}

TEST_F(MemberHeader, ReadsBackWhatWasWritten) {
    OpenForWriting();
    std::strcpy(block.name, "dir/sub\\x.bin");
    block.compressedSize = 77;
    block.storedCrc = 0xDEADBEEF;
    block.headerBytes[2] = 0x9A;
    ASSERT_EQ(kqWriteHeader(&block), KQ_OK);
    // Writing also normalises the caller's block: the '/' given in the name has become a
    // backslash, the form that reading produces too.
    EXPECT_STREQ(block.name, "dir\\sub\\x.bin");
    kqCloseFile(block.outputHandle);

    MemberBlock read{};
    read.inputHandle = kqOpenFile(file.c_str(), KQ_OPEN_READ);
    ASSERT_EQ(kqReadHeader(&read), KQ_OK);
    EXPECT_STREQ(read.name, "dir\\sub\\x.bin");
    EXPECT_EQ(read.nameLength, 13);
    EXPECT_EQ(read.compressedSize, 77u);
    EXPECT_EQ(read.storedCrc, 0xDEADBEEFu);
    EXPECT_EQ(read.headerBytes[2], 0x9A);
    EXPECT_EQ(read.versionMadeBy, 0x31);
}

TEST_F(MemberHeader, NamesUpTo254CharactersAreWrittenLongerOnesRefused) {
    OpenForWriting();
    std::string longest(254, 'n');
    std::strcpy(block.name, longest.c_str());
    ASSERT_EQ(kqWriteHeader(&block), KQ_OK);
    // The position after one accepted header is the reference for showing that both refused
    // headers leave the output untouched.
    std::int32_t afterFirst = kqTell(block.outputHandle);

    MemberBlock tooLong{};
    tooLong.outputHandle = block.outputHandle;
    std::strcpy(tooLong.name, std::string(255, 'n').c_str());
    EXPECT_EQ(kqWriteHeader(&tooLong), KQ_ERR_BAD_NAME);
    EXPECT_EQ(tooLong.nameLength, 0);  // the block is left as it was
    EXPECT_EQ(tooLong.versionNeeded, 0);

    // A name field with no terminator at all is refused without reading on.
    MemberBlock unterminated{};
    unterminated.outputHandle = block.outputHandle;
    std::memset(unterminated.name, 'u', sizeof unterminated.name);
    EXPECT_EQ(kqWriteHeader(&unterminated), KQ_ERR_BAD_NAME);
    EXPECT_EQ(kqTell(block.outputHandle), afterFirst);  // nothing written

    Bytes bytes = CloseAndRead();
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(afterFirst));
    OpenBytes(bytes);
    MemberBlock read{};
    read.inputHandle = block.inputHandle;
    ASSERT_EQ(kqReadHeader(&read), KQ_OK);
    EXPECT_EQ(std::string(read.name), longest);
}

TEST_F(MemberHeader, HandlesAreChecked) {
    EXPECT_EQ(kqWriteHeader(nullptr), KQ_ERR_BAD_HANDLE);
    EXPECT_EQ(kqReadHeader(nullptr), KQ_ERR_BAD_HANDLE);
    // No file is open in this test, so each handle must be refused, whether negative, merely
    // unopened or far too large. The name is valid, so the handle is the only reason to fail.
    for (std::int32_t handle : {-1, 7, 20, 1000}) {
        block.inputHandle = handle;
        block.outputHandle = handle;
        std::strcpy(block.name, "x");
        EXPECT_EQ(kqWriteHeader(&block), KQ_ERR_BAD_HANDLE) << handle;
        EXPECT_EQ(kqReadHeader(&block), KQ_ERR_BAD_HANDLE) << handle;
    }
}

struct VersionCase {
    std::uint8_t versionNeeded;
    std::int16_t expected;
};

TEST_F(MemberHeader, VersionNeededAboveThisLibraryIsRefused) {
    // 0x32 and 0x3F share their high digit with 0x31 and are still refused, so the whole byte
    // counts. 0xF0 would be negative as a signed byte and pass as an older version, so it checks
    // that the comparison is unsigned.
    const VersionCase cases[] = {{0x12, KQ_OK},          {0x31, KQ_OK},
                                 {0x30, KQ_OK},          {0x2F, KQ_OK},
                                 {0x32, KQ_ERR_VERSION}, {0x3F, KQ_ERR_VERSION},
                                 {0x41, KQ_ERR_VERSION}, {0xF0, KQ_ERR_VERSION}};
    for (const VersionCase &c : cases) {
        OpenBytes(MakeHeader("m.txt", c.versionNeeded));
        MemberBlock read{};
        read.inputHandle = block.inputHandle;
        EXPECT_EQ(kqReadHeader(&read), c.expected) << std::hex << int(c.versionNeeded);
        // The version is stored in the block even when the header is refused.
        EXPECT_EQ(read.versionNeeded, c.versionNeeded);
        kqCloseFile(block.inputHandle);
    }
}

TEST_F(MemberHeader, FieldsAreZeroExtendedAndExtraBytesSkipped) {
    Bytes bytes = MakeHeader("d/e.txt", 0x31, {9, 9, 9, 9, 9}, 0x20);
    bytes.push_back(0xAB);  // the member's first stored byte
    OpenBytes(bytes);
    ASSERT_EQ(kqReadHeader(&block), KQ_OK);
    EXPECT_STREQ(block.name, "d\\e.txt");
    EXPECT_EQ(block.versionMadeBy, 0x20);
    EXPECT_EQ(block.fileTime, 0x5F3759DFu);
    // 0x81A4, like the 0xA0B0C0D0 and 0xCAFEBABE below, has its top bit set, so a sign-extending
    // read would make the comparison fail.
    EXPECT_EQ(block.fileMode, 0x81A4);
    EXPECT_EQ(block.ownerId, 0x2345);
    EXPECT_EQ(block.groupId, 0x64);
    EXPECT_EQ(block.compressedSize, 0x01020304u);
    EXPECT_EQ(block.uncompressedSize, 0xA0B0C0D0u);
    EXPECT_EQ(block.storedCrc, 0xCAFEBABEu);
    EXPECT_EQ(block.method, 2);
    EXPECT_EQ(block.hostSystem, 16);
    EXPECT_EQ(block.flags, 4);
    EXPECT_EQ(block.reservedByte, 0x7E);
    EXPECT_EQ(block.extraLength, 5);
    EXPECT_EQ(block.headerBytes[0], 0x11);
    EXPECT_EQ(block.headerBytes[4], 0x55);
    // The next byte read is the one placed after the five extra bytes, so the stream is left
    // exactly at the member's data.
    EXPECT_EQ(kqGetByte(block.inputHandle), 0xAB);
}

TEST_F(MemberHeader, EndHeaderEmptyStreamAndOtherData) {
    // A complete header with an empty name marks the end of the archive; a stream with no bytes at
    // all gives a different result below.
    OpenBytes(MakeHeader(""));
    EXPECT_EQ(kqReadHeader(&block), KQ_ERR_END_OF_ARCHIVE);
    EXPECT_EQ(block.nameLength, 0);
    kqCloseFile(block.inputHandle);

    OpenBytes({});
    EXPECT_EQ(kqReadHeader(&block), KQ_ERR_NOT_ARCHIVE);
    kqCloseFile(block.inputHandle);

    const std::string text = "This is a plain text file, not an archive.\n";
    OpenBytes(Bytes(text.begin(), text.end()));
    EXPECT_EQ(kqReadHeader(&block), KQ_ERR_BAD_HEADER);
}

TEST_F(MemberHeader, A255CharacterNameIsRefused) {
    OpenBytes(MakeHeader(std::string(255, 'q')));
    std::strcpy(block.name, "previous");
    // A length left from an earlier member must not survive the failure, so the block starts with
    // a stale one that has to become 0.
    block.nameLength = 8;
    EXPECT_EQ(kqReadHeader(&block), KQ_ERR_BAD_HEADER);
    EXPECT_EQ(block.nameLength, 0);
}

// Damaged headers of every kind: the result is an error, the block stays
// consistent, and (under the sanitizers) nothing outside it is touched.
TEST_F(MemberHeader, DamagedHeadersNeverSucceedOrOverrun) {
    std::vector<Bytes> inputs;
    const Bytes good = MakeHeader("some/member.dat");
    // Every proper prefix of a good header, from 0 bytes up to one short of complete. These must
    // stay first in inputs, because the result loop takes an index below good.size() as the cut
    // length.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        inputs.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (std::uint32_t length : {255u, 256u, 271u, 272u, 4096u, 0xFFFFu}) {
        Bytes huge = {0x67, 0x57, 0x04, 0x01, 0x31, 0x31};
        Put(huge, length, 2);
        // The file really holds as many name bytes as it declares, so a reader that trusted the
        // length would copy up to 65535 bytes into the block.
        Bytes filler = RandomBytes(length, length);
        huge.insert(huge.end(), filler.begin(), filler.end());
        inputs.push_back(huge);
    }
    Bytes shortExtra = MakeHeader("x", 0x31, Bytes(200, 1));
    // 200 extra bytes are declared but only 50 remain, so skipping them must notice the end of the
    // file.
    shortExtra.resize(shortExtra.size() - 150);  // the extra bytes run past the end
    inputs.push_back(shortExtra);
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        Bytes garbage = RandomBytes(seed * 7, seed);
        // Even seeds get a valid magic and an acceptable version, which carries the reader past
        // those checks to a random name length. Odd seeds stay random from the first byte.
        if (seed % 2 == 0 && garbage.size() >= 8) {  // a valid magic before garbage
            std::memcpy(garbage.data(), kHeaderMagic, 4);
            garbage[5] = 0x31;
        }
        inputs.push_back(garbage);
    }

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        OpenBytes(inputs[i]);
        MemberBlock read{};
        read.inputHandle = block.inputHandle;
        std::int16_t result = kqReadHeader(&read);
        EXPECT_NE(result, KQ_OK) << "input " << i;
        // Even after a failure the name length must be in range and the name terminated, so the
        // block can still be read as a string.
        EXPECT_LE(read.nameLength, KQ_MAX_STORED_NAME) << "input " << i;
        EXPECT_NE(std::memchr(read.name, '\0', sizeof read.name), nullptr) << "input " << i;
        // Only the empty input counts as no archive; a header cut after even one byte is a bad
        // header.
        if (i == 0) {
            EXPECT_EQ(result, KQ_ERR_NOT_ARCHIVE);
        } else if (i < good.size()) {
            EXPECT_EQ(result, KQ_ERR_BAD_HEADER) << "cut at " << i;
        }
        kqCloseFile(block.inputHandle);
    }
}

}  // namespace
}  // namespace kq
