#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "core/util/secure.hpp"

namespace tarnix::crypto {

using Bytes = std::span<const std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// AES-256-GCM with a 12-byte nonce. Seal gives ciphertext followed by the
// 16-byte tag. Open takes the same layout and gives none when the tag does not
// verify (wrong key, wrong associated data or altered bytes); the plaintext is
// secret, so it lives in SecureBytes.
std::vector<std::uint8_t> aes256gcm_seal(Bytes key, Bytes nonce, Bytes aad, Bytes plaintext);
// Seal for callers with their own failure path: none when the key or nonce has
// the wrong size or the cipher fails (aes256gcm_seal stops instead).
std::optional<std::vector<std::uint8_t>> try_aes256gcm_seal(Bytes key, Bytes nonce, Bytes aad,
                                                            Bytes plaintext);
std::optional<SecureBytes> aes256gcm_open(Bytes key, Bytes nonce, Bytes aad, Bytes ciphertext_and_tag);

Sha256Digest sha256(Bytes data);
Sha256Digest hmac_sha256(Bytes key, Bytes data);
// The same MAC of the parts one after another, as if joined.
Sha256Digest hmac_sha256(Bytes key, std::initializer_list<Bytes> parts);
std::array<std::uint8_t, 16> md5(Bytes data);

// HKDF-SHA-256 (extract and expand) of `length` bytes; a failure is a fatal stop.
SecureBytes hkdf_sha256(Bytes ikm, Bytes salt, Bytes info, std::size_t length);
// The same, giving none on failure, for callers with their own failure path.
std::optional<SecureBytes> try_hkdf_sha256(Bytes ikm, Bytes salt, Bytes info, std::size_t length);

// PBKDF2-HMAC-SHA-256 of `length` bytes.
SecureBytes pbkdf2_sha256(Bytes password, Bytes salt, std::uint32_t iterations, std::size_t length);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(Bytes data);
  Sha256Digest finish();

 private:
  void* ctx_;
};

}  // namespace tarnix::crypto
