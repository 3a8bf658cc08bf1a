// The random 32-byte AES-256 key of one vault.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/util/random.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

class VaultKey {
 public:
  static constexpr std::size_t kSize = 32;

  VaultKey() = default;  // all zero; only as a placeholder to assign into
  explicit VaultKey(std::span<const std::uint8_t, kSize> bytes) noexcept {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  VaultKey(const VaultKey&) = default;
  VaultKey& operator=(const VaultKey&) = default;
  ~VaultKey() { secure_zero(bytes_.data(), bytes_.size()); }

  // 32 bytes from `random` (the operating system's generator by default).
  static VaultKey generate(RandomSource& random = system_random()) {
    VaultKey key;
    random.fill(key.bytes_);
    return key;
  }

  std::span<const std::uint8_t, kSize> bytes() const noexcept { return bytes_; }

  // Constant time over all 32 bytes.
  friend bool operator==(const VaultKey& a, const VaultKey& b) noexcept {
    return secure_equal(a.bytes_, b.bytes_);
  }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

inline VaultKey new_vault_key(RandomSource& random = system_random()) {
  return VaultKey::generate(random);
}

}  // namespace tarnix
