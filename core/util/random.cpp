/*
 * Draws random bytes from OpenSSL through one shared SystemRandom, which either fills the whole
 * span or calls fatal.
 */
#include "core/util/random.hpp"

#include <openssl/rand.h>

#include <climits>

#include "core/util/fatal.hpp"
#include "core/util/hex.hpp"

namespace tarnix {

void SystemRandom::fill(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes its length as an int, so a longer span is filled in several pieces.
    const std::size_t chunk = out.size() > INT_MAX ? INT_MAX : out.size();
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) fatal("random generator failed");
    out = out.subspan(chunk);
  }
}

RandomSource& system_random() {
  static SystemRandom source;
  return source;
}

void fill_random(std::span<std::uint8_t> out) { system_random().fill(out); }

std::string random_hex_token() {
  std::uint8_t bytes[16];
  fill_random(bytes);
  return to_hex(bytes);
}

}  // namespace tarnix
