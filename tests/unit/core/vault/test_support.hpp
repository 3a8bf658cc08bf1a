// Shared helpers of the vault tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/vault_id.hpp"
#include "core/util/random.hpp"
#include "core/vault/pin.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix::testing {

// A reproducible byte stream: seed, seed+1, seed+2, ... (mod 256).
class SequenceRandom final : public RandomSource {
 public:
  explicit SequenceRandom(std::uint8_t seed = 0) : next_(seed) {}
  // The stream runs on across calls: with seed 40, a first fill of 12 bytes ends at 51 and the
  // next one starts at 52.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_++;
  }

 private:
  std::uint8_t next_;
};

// The real derivation, counted.
class CountingKdf final : public PinKdf {
 public:
  // Notes the arguments, then returns what the real function derives, so keys made through this
  // class match real ones. The salt is copied because the span may not outlive the call.
  SecureBytes derive(std::span<const std::uint8_t> pin, std::span<const std::uint8_t> salt,
                     std::uint32_t iterations) const override {
    ++count;
    last_iterations = iterations;
    last_salt.assign(salt.begin(), salt.end());
    return pbkdf2_pin_kdf().derive(pin, salt, iterations);
  }
  // Mutable because derive is const. Only the count is atomic; read the other two when no derive
  // is running.
  mutable std::atomic<int> count{0};
  mutable std::uint32_t last_iterations = 0;
  mutable std::vector<std::uint8_t> last_salt;
};

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

inline VaultKey key_filled(std::uint8_t value) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(value);
  return VaultKey(raw);
}

// The text has to be a valid id, since the parse result is unwrapped unchecked.
inline json::VaultId id_of(std::string_view text) {
  return json::VaultId::parse(text).value();
}

}  // namespace tarnix::testing
