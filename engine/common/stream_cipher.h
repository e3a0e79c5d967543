// stream_cipher.h -- the CipherState and its per-byte steps (the password cipher's core)
#ifndef KQ_ENGINE_COMMON_STREAM_CIPHER_H
#define KQ_ENGINE_COMMON_STREAM_CIPHER_H

#include <cstddef>
#include <cstdint>

#include "engine/common/engine_context.h"

namespace kq {

// Sets the keys from the fixed starting values and the password (null or
// empty: the starting values alone).
void StartCipher(const char *password);
std::uint32_t EncipherByte(std::uint32_t plain);
std::uint32_t DecipherByte(std::uint32_t stored);

// The keys as StartCipher sets them, in the caller's own record: a check
// made on them leaves the engine's keys where they are.
CipherState StartedKeys(const char *password);
std::uint32_t EncipherByte(CipherState &keys, std::uint32_t plain);
std::uint32_t DecipherByte(CipherState &keys, std::uint32_t stored);
void EncipherBuffer(std::uint8_t *buffer, std::size_t length);
void DecipherBuffer(std::uint8_t *buffer, std::size_t length);

}  // namespace kq

#endif
