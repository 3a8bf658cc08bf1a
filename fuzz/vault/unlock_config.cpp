// The unlock file is read at every start; a damaged file must give a
// CoreError, never a crash, and what reads must write back unchanged.
#include <cstdint>
#include <cstdlib>

#include "core/vault/pin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto config = tarnix::parse_unlock_config(std::span<const std::uint8_t>(data, size));
  if (!config) return 0;
  const auto bytes = tarnix::encode_unlock_config(*config);
  if (!bytes) std::abort();
  const auto again = tarnix::parse_unlock_config(*bytes);
  if (!again || !(*again == *config)) std::abort();
  return 0;
}
