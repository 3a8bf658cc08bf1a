#include "core/util/secure.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace tarnix {

// explicit_bzero is the C library's memset that the optimiser may not drop:
// it runs at memset speed, several times faster than OPENSSL_cleanse's
// simple store loop on the large buffers (whole payloads, video chunks)
// that are wiped here.
void secure_zero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) ::explicit_bzero(data, size);
}

bool secure_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarnix
