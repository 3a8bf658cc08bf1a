#pragma once
// AES-256-GCM opening into memory the caller owns, for hot paths that reuse
// their plaintext buffers instead of allocating one per message.

#include <cstdint>
#include <span>

#include "core/util/crypto.hpp"

namespace tarnix::crypto {

// Opens `sealed` (ciphertext followed by the 16-byte tag) into `out`, which
// must hold exactly the ciphertext's length. False when the sizes are wrong or
// the tag does not verify; `out` is then zeroed whole, so no unauthenticated
// plaintext is left in it.
bool aes256gcm_open_into(Bytes key, Bytes nonce, Bytes aad, Bytes sealed, std::span<std::uint8_t> out);

}  // namespace tarnix::crypto
