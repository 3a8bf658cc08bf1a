#pragma once
#include <cstdint>
#include <span>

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

}  // namespace tarnix
