#pragma once
// AES-256-GCM opening into memory the caller owns, for hot paths that reuse
// their plaintext buffers instead of allocating one per message.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/util/crypto.hpp"

namespace tarnix::crypto {

// Opens `sealed` (ciphertext followed by the 16-byte tag) into `out`, which
// must hold exactly the ciphertext's length. False when the sizes are wrong or
// the tag does not verify; `out` is then zeroed whole, so no unauthenticated
// plaintext is left in it.
bool aes256gcm_open_into(Bytes key, Bytes nonce, Bytes aad, Bytes sealed, std::span<std::uint8_t> out);

// Gets [offset, offset + size) of `out` as soon as it is decrypted.
using OpenedSlice = std::function<void(std::size_t offset, std::size_t size)>;

// The same, decrypting `slice` bytes at a time and handing each slice to
// `opened` while it is still in the processor's cache. The slices are
// authenticated only when the call returns true; on false the caller must
// wipe whatever it made of them.
bool aes256gcm_open_into(Bytes key, Bytes nonce, Bytes aad, Bytes sealed, std::span<std::uint8_t> out,
                         std::size_t slice, const OpenedSlice& opened);

}  // namespace tarnix::crypto
