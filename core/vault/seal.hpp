// The one AES-256-GCM sealing routine of the system. A sealed value is
//   nonce (12 bytes) || ciphertext (as long as the plaintext) || tag (16 bytes)
// with a purpose label as additional authenticated data. Vault payloads,
// recovery data, PIN slots, the decoy admin key and sync objects all use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "core/util/large_bytes.hpp"
#include "core/util/random.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

inline constexpr std::size_t kSealKeySize = 32;
inline constexpr std::size_t kSealNonceSize = 12;
inline constexpr std::size_t kSealTagSize = 16;
inline constexpr std::size_t kSealOverhead = kSealNonceSize + kSealTagSize;  // 28

// A checked AES-256 key ready for sealing; its copy of the key is zeroed on release.
class SealKey {
 public:
  // `Crypto` unless the key is 32 bytes.
  static std::expected<SealKey, CoreError> create(std::span<const std::uint8_t> key);

  std::span<const std::uint8_t> bytes() const noexcept { return key_; }

 private:
  explicit SealKey(SecureBytes key) : key_(std::move(key)) {}
  SecureBytes key_;
};

// Encrypts under `key` with the given 12-byte nonce and `aad`; gives
// nonce || ciphertext || tag. The caller draws a fresh random nonce for every
// seal. A nonce of another length or a cipher failure is `Crypto`.
std::expected<std::vector<std::uint8_t>, CoreError> seal_with_nonce_prefix(
    const SealKey& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t> aad);

// Draws a fresh nonce from `random` and seals.
std::expected<std::vector<std::uint8_t>, CoreError> seal_with_random_nonce(
    const SealKey& key, std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad,
    RandomSource& random = system_random());

// The same for a whole payload, into a buffer that is not zero-filled before
// the cipher writes it.
std::expected<LargeBytes, CoreError> seal_large_with_random_nonce(const SealKey& key,
                                                                  std::span<const std::uint8_t> plaintext,
                                                                  std::span<const std::uint8_t> aad,
                                                                  RandomSource& random = system_random());

// Seals a whole payload as its text is written, so that the text is never
// held whole: a text writer appends to it as to a string (append, push_back)
// and the cipher runs into the sealed value as it goes. Short pieces gather
// in a small buffer that is zeroed when released; long ones are sealed from
// where they lie. finish() gives the same bytes as seal_large_with_random_nonce
// of the whole text with the same nonce.
class PayloadSealer {
 public:
  // Draws a fresh nonce from `random`; `size_hint` is about the text's length
  // (the sealed value grows past it when needed). Crypto when the cipher
  // cannot start.
  static std::expected<PayloadSealer, CoreError> start(const SealKey& key, std::span<const std::uint8_t> aad,
                                                       std::size_t size_hint,
                                                       RandomSource& random = system_random());
  PayloadSealer(PayloadSealer&&) noexcept;
  PayloadSealer& operator=(PayloadSealer&&) noexcept;
  ~PayloadSealer();

  void append(const char* data, std::size_t size);
  void append(const char* text);
  void push_back(char c) { append(&c, 1); }
  // The text's length so far.
  std::size_t size() const noexcept;

  // nonce || ciphertext || tag; Crypto when the cipher failed on the way.
  std::expected<LargeBytes, CoreError> finish();

 private:
  struct State;
  explicit PayloadSealer(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

// Opens a value made by seal_with_nonce_prefix. Shorter than 28 bytes, or
// failing authentication (wrong key, label or altered bytes): `Crypto`.
std::expected<SecureBytes, CoreError> open_with_nonce_prefix(const SealKey& key,
                                                             std::span<const std::uint8_t> sealed,
                                                             std::span<const std::uint8_t> aad);

}  // namespace tarnix
