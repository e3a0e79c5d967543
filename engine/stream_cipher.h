// stream_cipher.h -- the CipherState and its per-byte steps (the password cipher's core)
#ifndef KQ_ENGINE_STREAM_CIPHER_H
#define KQ_ENGINE_STREAM_CIPHER_H

#include <cstddef>
#include <cstdint>

#include "engine/engine_context.h"

namespace kq {

// Sets the keys from the fixed starting values and the password (null or
// empty: the starting values alone).
void StartCipher(const char *password);
std::uint32_t EncipherByte(std::uint32_t plain);
std::uint32_t DecipherByte(std::uint32_t stored);
void EncipherBuffer(std::uint8_t *buffer, std::size_t length);
void DecipherBuffer(std::uint8_t *buffer, std::size_t length);

}  // namespace kq

#endif
