// stream_cipher.cpp -- the password cipher's CipherState, key schedule and byte steps
#include "engine/common/stream_cipher.h"

#include "engine/common/crc.h"

namespace kq {

namespace {

// These five constants fix the stored form of every enciphered member and
// buffer: changing any of them makes existing archives unreadable.
constexpr std::uint32_t startValue0 = 0x6B71A3D5;  // key0 before the password is stirred in
constexpr std::uint32_t startValue1 = 0x2C9E4F17;  // key1 before the password is stirred in
constexpr std::uint32_t startValue2 = 0x5D3086B9;  // key2 before the password is stirred in
// Odd, so multiplying by it modulo 2^32 is a bijection and loses no state.
constexpr std::uint32_t keyMultiplier = 0x9E3779B1;
constexpr std::uint32_t keyAddend = 0x7F4A7C15;  // keeps key1 = 0 from mapping to 0
static_assert((keyMultiplier & 1) == 1, "the multiplier must be odd");

void UpdateKeys(CipherState &c, std::uint32_t plain) {
    c.key0 = CrcStep(c.key0, plain & 0xFF);
    c.key1 += c.key0 & 0xFF;
    // key2 is derived afresh from key1; its previous value does not enter.
    c.key2 = CrcStep(c.key1 * keyMultiplier + keyAddend, c.key1 >> 24);
}

std::uint32_t KeyStreamByte(const CipherState &c) {
    std::uint32_t t = (c.key2 | 2) & 0xFFFF;
    return ((t * (t ^ 1)) >> 8) & 0xFF;
}

void SetKeys(CipherState &c, const char *password) {
    c.key0 = startValue0;
    c.key1 = startValue1;
    c.key2 = startValue2;
    if (password == nullptr) return;
    for (const char *p = password; *p != '\0'; ++p) {
        UpdateKeys(c, static_cast<std::uint8_t>(*p));
    }
}

}  // namespace

void StartCipher(const char *password) {
    SetKeys(Engine().cipherState, password);
}

CipherState StartedKeys(const char *password) {
    CipherState keys;
    SetKeys(keys, password);
    return keys;
}

std::uint32_t EncipherByte(CipherState &keys, std::uint32_t plain) {
    plain &= 0xFF;
    std::uint32_t key = KeyStreamByte(keys);
    UpdateKeys(keys, plain);
    return plain ^ key;
}

std::uint32_t DecipherByte(CipherState &keys, std::uint32_t stored) {
    std::uint32_t plain = (stored ^ KeyStreamByte(keys)) & 0xFF;
    UpdateKeys(keys, plain);
    return plain;
}

std::uint32_t EncipherByte(std::uint32_t plain) {
    return EncipherByte(Engine().cipherState, plain);
}

std::uint32_t DecipherByte(std::uint32_t stored) {
    return DecipherByte(Engine().cipherState, stored);
}

void EncipherBuffer(std::uint8_t *buffer, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        buffer[i] = static_cast<std::uint8_t>(EncipherByte(buffer[i]));
    }
}

void DecipherBuffer(std::uint8_t *buffer, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        buffer[i] = static_cast<std::uint8_t>(DecipherByte(buffer[i]));
    }
}

}  // namespace kq
