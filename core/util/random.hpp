#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace tarnix {

// Where keys, salts and nonces come from. Production code uses the system
// generator; tests inject a fixed source to reproduce exact bytes.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's generator through OpenSSL. A failure is a fatal stop:
// a key made from bad randomness would be worse than no key.
class SystemRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

RandomSource& system_random();

// Fills from the system generator.
void fill_random(std::span<std::uint8_t> out);

// 16 bytes from the system generator as 32 lower-case hex digits: a one-time
// token that cannot be guessed.
std::string random_hex_token();

}  // namespace tarnix
