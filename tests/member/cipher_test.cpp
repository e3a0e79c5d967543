// cipher_test.cpp -- the password cipher: key stream, check bytes, password setting, buffer forms
#include "engine/common/stream_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/heap.h"
#include "core/library_state.h"
#include "kq.h"
#include "member/password.h"
#include "tests/support/test_support.h"

namespace kq {
namespace {

using test::HeapFaultGuard;
using test::RandomBytes;
using Bytes = std::vector<std::uint8_t>;

// Takes the data by value, so the caller's copy stays as it was. StartCipher sets the keys afresh,
// so two calls with the same password start at the same point of the key stream. The engine's keys
// are left moved on past the data, and the library's own password is not touched.
Bytes Enciphered(const char *password, Bytes data) {
    StartCipher(password);
    EncipherBuffer(data.data(), data.size());
    return data;
}

Bytes Deciphered(const char *password, Bytes data) {
    StartCipher(password);
    DecipherBuffer(data.data(), data.size());
    return data;
}

TEST(StreamCipher, RoundTripsAndRestartsIdentically) {
    const Bytes plain = RandomBytes(5000, 7);
    // The last password holds bytes above 0x7F, which are negative where char is signed. The empty
    // one must still change the data.
    for (const char *password : {"", "x", "correct horse", "\xFF\x80 high bytes"}) {
        Bytes stored = Enciphered(password, plain);
        EXPECT_NE(stored, plain) << password;
        EXPECT_EQ(Enciphered(password, plain), stored) << "a restart repeats the key stream";
        EXPECT_EQ(Deciphered(password, stored), plain) << password;
    }
    EXPECT_NE(Enciphered("secret", plain), Enciphered("secreT", plain));
    // The cipher takes a null password as the empty one.
    EXPECT_EQ(Enciphered(nullptr, plain), Enciphered("", plain));
}

TEST(StreamCipher, ByteStepsMatchTheBufferStepsAndUseOnlyTheLowBits) {
    const Bytes plain = {0x00, 0x41, 0xFF, 0x10};
    const Bytes stored = Enciphered("pw", plain);
    StartCipher("pw");
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // The bits set above the low byte must reach neither the result nor the keys: 0x41 goes in
        // as 0x341 and must give the same byte, and a key changed by the extra bits would spoil
        // the bytes after it.
        EXPECT_EQ(EncipherByte(plain[i] | 0x300u), stored[i]);
    }
    // The loop above moved the keys on by four bytes, so deciphering has to start the stream
    // again.
    StartCipher("pw");
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(DecipherByte(stored[i] | 0xA00u), plain[i]);
    }
}

// The constants fix the stored form for good: these bytes must never change.
TEST(StreamCipher, KeyStreamIsFrozen) {
    const std::string text = "hello, archive";
    const Bytes stored = Enciphered("secret", Bytes(text.begin(), text.end()));
    const Bytes expected = {0x8F, 0x7F, 0xFA, 0x94, 0x36, 0x52, 0x70,
                            0xBB, 0xC7, 0x16, 0x6C, 0x20, 0xEE, 0xF2};
    EXPECT_EQ(stored, expected);
    // Enciphering the text changed the keys. The values below are those right after the password
    // is taken in, before the first data byte.
    StartCipher("secret");
    EXPECT_EQ(Engine().cipherState.key0, 0x0F15C2A4u);
    EXPECT_EQ(Engine().cipherState.key1, 0x2C9E5182u);
    EXPECT_EQ(Engine().cipherState.key2, 0x11ED3E14u);
}

// Builds a member whose check bytes are made under the given password. That password stays set in
// the library, and the tests below rely on it. Header bytes 1 and 2 start at zero for
// MakeCheckBytes to fill, while 0, 3 and 4 hold marks that show a stray write.
MemberBlock EncipheredMember(const char *password, std::uint32_t crc) {
    MemberBlock member{};
    member.flags = KQ_FLAG_ENCIPHERED;
    member.storedCrc = crc;
    member.headerBytes[0] = 0xA0;
    member.headerBytes[3] = 0xA3;
    member.headerBytes[4] = 0xA4;
    // EXPECT, since the ASSERT macros return without a value and cannot stand in a function that
    // returns one.
    EXPECT_EQ(kqSetPassword(password), KQ_OK);
    MakeCheckBytes(&member);
    return member;
}

TEST(PasswordCheck, CheckBytesAreTheEncipheredLowCrcBytes) {
    MemberBlock member = EncipheredMember("tiger", 0x12345678);
    StartCipher("tiger");
    // The low byte of the CRC goes first: 0x12345678 gives 0x78, then 0x56. The order matters
    // because enciphering the first byte moves the keys used for the second.
    EXPECT_EQ(member.headerBytes[1], EncipherByte(0x78));
    EXPECT_EQ(member.headerBytes[2], EncipherByte(0x56));
    EXPECT_EQ(member.headerBytes[0], 0xA0);  // the other header bytes are carried unchanged
    EXPECT_EQ(member.headerBytes[3], 0xA3);
    EXPECT_EQ(member.headerBytes[4], 0xA4);
}

TEST(PasswordCheck, OnlyTheRightPasswordFitsAnEncipheredMember) {
    MemberBlock member = EncipheredMember("tiger", 0xCAFEBABE);
    EXPECT_TRUE(PasswordFits(&member));
    ASSERT_EQ(kqSetPassword("Tiger"), KQ_OK);
    EXPECT_FALSE(PasswordFits(&member));
    ASSERT_EQ(kqSetPassword(""), KQ_OK);
    EXPECT_FALSE(PasswordFits(&member));
    ReleasePassword();
    EXPECT_FALSE(PasswordFits(&member));

    // The copy keeps the check bytes made under "tiger", so the flag alone makes it fit.
    MemberBlock plain = member;
    plain.flags = KQ_FLAG_BINARY;  // not enciphered: fits whatever is set
    EXPECT_TRUE(PasswordFits(&plain));
    ASSERT_EQ(kqSetPassword("anything"), KQ_OK);
    EXPECT_TRUE(PasswordFits(&plain));
    ReleasePassword();  // no password for the tests after this one
}

// A check made in the middle of a member's stored bytes leaves the key
// stream where it was: the bytes after it are those of an unbroken run.
TEST(PasswordCheck, ChecksLeaveTheEnginesKeysAlone) {
    const Bytes plain = RandomBytes(64, 3);
    const Bytes whole = Enciphered("pw", plain);
    MemberBlock member = EncipheredMember("pw", 0xCAFEBABE);
    Bytes data(32, 0x55);
    // kqBufEncrypt returns 0 outside buffer mode, so the call in the loop needs this.
    ASSERT_EQ(kqBuf2BufInit(), KQ_OK);
    // Enciphered left the keys 64 bytes along, so the stream is started again to match the
    // unbroken run.
    StartCipher("pw");
    Bytes stored;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Twenty bytes are already enciphered here, so a key disturbed by these calls would show
        // in the 44 that follow.
        if (i == 20) {
            EXPECT_TRUE(PasswordFits(&member));
            MakeCheckBytes(&member);
            EXPECT_NE(kqBufEncrypt(data.data(), 0, 7), 0);  // only the check value
        }
        stored.push_back(static_cast<std::uint8_t>(EncipherByte(plain[i])));
    }
    EXPECT_EQ(stored, whole);
    EXPECT_EQ(kqBuf2BufClose(), KQ_OK);
    ReleasePassword();
}

TEST(SetPassword, ReplacesRefusesNullAndReportsMemory) {
    ReleasePassword();  // none left by an earlier test in this process
    HeapFaultGuard guard;
    EXPECT_FALSE(HavePassword());
    ASSERT_EQ(kqSetPassword("first"), KQ_OK);
    EXPECT_STREQ(libraryState.password, "first");
    // A refused null keeps the old password, unlike the failed allocation below, which loses it.
    EXPECT_EQ(kqSetPassword(nullptr), KQ_ERR_INVALID_ARG);
    EXPECT_STREQ(libraryState.password, "first");
    ASSERT_EQ(kqSetPassword(""), KQ_OK);
    EXPECT_FALSE(HavePassword());  // the empty password writes members plain

    ASSERT_EQ(kqSetPassword("second"), KQ_OK);
    EXPECT_TRUE(HavePassword());
    // Counted while the block of "second" is live. After the failed call that block is released
    // and none takes its place, hence one fewer at the end.
    std::uint64_t live = heap_testing::LiveBlocks();
    heap_testing::RefuseAll();
    EXPECT_EQ(kqSetPassword("third"), KQ_ERR_NO_MEMORY);
    heap_testing::Reset();
    EXPECT_EQ(libraryState.password, nullptr);  // the previous one is gone
    EXPECT_FALSE(HavePassword());
    EXPECT_EQ(heap_testing::LiveBlocks(), live - 1);
}

// Sets the mode directly instead of opening a buffer session. GoogleTest builds a new fixture for
// each test, and the destructor restores the idle mode even when an ASSERT leaves the test early.
// The password is not reset, so each test sets its own first.
struct BufferCipher : ::testing::Test {
    BufferCipher() { libraryState.mode = kModeBuffer; }
    ~BufferCipher() override { libraryState.mode = kModeIdle; }
};

TEST_F(BufferCipher, EncryptReturnsTheEncipheredCheckAndDecryptRestores) {
    ASSERT_EQ(kqSetPassword("buffer pw"), KQ_OK);
    const Bytes plain = RandomBytes(3000, 11);
    Bytes data = plain;
    const std::int32_t check = 0x0A0B0C0D;
    std::int32_t expected =
        kqBufEncrypt(data.data(), static_cast<std::int32_t>(data.size()), check);
    EXPECT_EQ(data, Enciphered("buffer pw", plain));
    // The check value is enciphered low byte first, 0x0A0B0C0D as 0D 0C 0B 0A, and from the start
    // of the key stream, not from where the data ended.
    const Bytes checkBytes = Enciphered("buffer pw", {0x0D, 0x0C, 0x0B, 0x0A});
    // The top byte is widened to unsigned before its shift, since 0x80 or more shifted by 24 does
    // not fit a signed int.
    EXPECT_EQ(static_cast<std::uint32_t>(expected),
              checkBytes[0] | checkBytes[1] << 8 | checkBytes[2] << 16 |
                  static_cast<std::uint32_t>(checkBytes[3]) << 24);

    const Bytes stored = data;
    ASSERT_EQ(kqSetPassword("other pw"), KQ_OK);
    // The password is checked before a byte is deciphered, so the buffer is still whole for
    // another try.
    EXPECT_EQ(kqBufDecrypt(data.data(), static_cast<std::int32_t>(data.size()), check, expected),
              KQ_ERR_PASSWORD);
    EXPECT_EQ(data, stored);
    ReleasePassword();
    EXPECT_EQ(kqBufDecrypt(data.data(), static_cast<std::int32_t>(data.size()), check, expected),
              KQ_ERR_PASSWORD);
    EXPECT_EQ(data, stored);

    ASSERT_EQ(kqSetPassword("buffer pw"), KQ_OK);
    // The right password with a wrong expected value gets the same error as a wrong password.
    EXPECT_EQ(
        kqBufDecrypt(data.data(), static_cast<std::int32_t>(data.size()), check, expected + 1),
        KQ_ERR_PASSWORD);
    EXPECT_EQ(kqBufDecrypt(data.data(), static_cast<std::int32_t>(data.size()), check, expected),
              KQ_OK);
    EXPECT_EQ(data, plain);
}

// For members the empty password means plain, but for buffers it is a password like others. Having
// none set is what makes kqBufEncrypt refuse.
TEST_F(BufferCipher, TheEmptyPasswordStillEnciphersBuffers) {
    ASSERT_EQ(kqSetPassword(""), KQ_OK);
    const Bytes plain = RandomBytes(100, 3);
    Bytes data = plain;
    std::int32_t expected = kqBufEncrypt(data.data(), 100, -1);
    EXPECT_EQ(data, Enciphered(nullptr, plain));
    EXPECT_EQ(kqBufDecrypt(data.data(), 100, -1, expected), KQ_OK);
    EXPECT_EQ(data, plain);
}

// An empty buffer touches no byte and still gets the enciphered check
// value, the same one any length gets, which kqBufDecrypt expects back.
TEST_F(BufferCipher, AnEmptyBufferStillGetsTheEncipheredCheck) {
    ASSERT_EQ(kqSetPassword("pw"), KQ_OK);
    Bytes data = {1, 2, 3};
    const Bytes original = data;
    for (std::int32_t check : {5, 0, -1}) {
        Bytes scratch = original;
        std::int32_t expected = kqBufEncrypt(scratch.data(), 3, check);
        EXPECT_EQ(kqBufEncrypt(data.data(), 0, check), expected) << check;
        // A null buffer is accepted when the length is 0, though it is refused with a length of 3.
        EXPECT_EQ(kqBufEncrypt(nullptr, 0, check), expected) << check;
        EXPECT_EQ(data, original);
    }
    // A result other than 0 tells an empty buffer from a refusal, which returns 0.
    EXPECT_NE(kqBufEncrypt(data.data(), 0, 5), 0);
    EXPECT_EQ(kqBufEncrypt(data.data(), -1, 5), 0);  // a negative length does nothing
    EXPECT_EQ(data, original);
}

TEST_F(BufferCipher, RefusalsTouchNothing) {
    ASSERT_EQ(kqSetPassword("pw"), KQ_OK);
    Bytes data = {1, 2, 3};
    const Bytes original = data;
    EXPECT_EQ(kqBufEncrypt(nullptr, 3, 5), 0);
    EXPECT_EQ(kqBufEncrypt(data.data(), -3, 5), 0);
    EXPECT_EQ(kqBufDecrypt(nullptr, 3, 5, 0), KQ_ERR_INVALID_ARG);
    // Unlike kqBufEncrypt, decryption refuses a length of 0.
    EXPECT_EQ(kqBufDecrypt(data.data(), 0, 5, 0), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(kqBufDecrypt(data.data(), -1, 5, 0), KQ_ERR_INVALID_ARG);
    ReleasePassword();
    EXPECT_EQ(kqBufEncrypt(data.data(), 3, 5), 0);  // no password: left plain
    EXPECT_EQ(data, original);

    libraryState.mode = kModeIdle;
    // The password is set again so that the idle mode is the one reason left for the next two
    // refusals.
    ASSERT_EQ(kqSetPassword("pw"), KQ_OK);
    EXPECT_EQ(kqBufEncrypt(data.data(), 3, 5), 0);
    EXPECT_EQ(kqBufDecrypt(data.data(), 3, 5, 0), KQ_ERR_FAILED);
    // The arguments are checked before the mode, so a null buffer is reported as such even when
    // idle.
    EXPECT_EQ(kqBufDecrypt(nullptr, 3, 5, 0), KQ_ERR_INVALID_ARG);
    EXPECT_EQ(data, original);
}

}  // namespace
}  // namespace kq
