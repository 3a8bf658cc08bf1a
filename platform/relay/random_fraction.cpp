/*
 * Eight bytes from getrandom are gathered into one integer and scaled to a fraction.
 */
#include "platform/relay/random_fraction.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tarnix::platform {

double unit_fraction_from_bits(std::uint64_t bits) {
  // A double holds 53 significant bits, so even all ones gives exactly 1 - 2^-53 and cannot round
  // up to 1.
  return static_cast<double>(bits >> 11) * 0x1p-53;
}

double random_unit_fraction() {
  unsigned char bytes[sizeof(std::uint64_t)];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return 0.5;
    }
    filled += static_cast<std::size_t>(got);
  }
  std::uint64_t bits = 0;
  std::memcpy(&bits, bytes, sizeof bits);
  return unit_fraction_from_bits(bits);
}

}  // namespace tarnix::platform
