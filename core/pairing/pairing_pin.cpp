/*
 * Draws a six-digit PIN from a random source by rejection sampling, reduces typed text to its
 * ASCII digits, and groups six digits for display; formatting normalises first, so input that is
 * already spaced gives the same result.
 */
#include "core/pairing/pairing_pin.hpp"

#include <array>
#include <cstdint>

namespace tarnix {

SecureString generate_pairing_pin(RandomSource& random) {
  constexpr std::uint32_t kRange = 1'000'000;
  // The largest multiple of the range that fits 32 bits: draws above it would
  // favour the low numbers, so they are drawn again.
  constexpr std::uint64_t kLimit = (std::uint64_t{1} << 32) / kRange * kRange;
  std::uint32_t value = 0;
  for (;;) {
    std::array<std::uint8_t, 4> draw{};
    random.fill(draw);
    const std::uint32_t n = std::uint32_t{draw[0]} | std::uint32_t{draw[1]} << 8 |
                            std::uint32_t{draw[2]} << 16 | std::uint32_t{draw[3]} << 24;
    secure_zero(draw.data(), draw.size());
    // The limit is 4,294,000,000, so the top 967,296 of the 2^32 possible draws are retried and
    // each PIN has exactly 4,294 draws behind it.
    if (n < kLimit) {
      value = n % kRange;
      break;
    }
  }
  SecureString pin;
  pin.storage().resize(6);
  // Filling from the right keeps leading zeros: 42 becomes "000042".
  for (int i = 5; i >= 0; --i) {
    pin.storage()[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return pin;
}

SecureString normalize_pairing_pin(std::string_view typed) {
  SecureString digits;
  digits.storage().reserve(typed.size());
  for (char c : typed) {
    if (c >= '0' && c <= '9') digits.storage().push_back(c);
  }
  return digits;
}

SecureString format_pairing_pin(std::string_view pin) {
  SecureString digits = normalize_pairing_pin(pin);
  if (digits.size() != 6) return digits;
  SecureString shown;
  shown.storage().reserve(7);
  shown.storage().append(digits.data(), 3);
  shown.storage().push_back(' ');
  shown.storage().append(digits.data() + 3, 3);
  return shown;
}

}  // namespace tarnix
