// Vault files come from anywhere (imports, the bucket checkpoint). Reading
// must give a vault or a CoreError, never a crash; what reads must write back
// to bytes that read as the same vault.
#include <cstdint>
#include <cstdlib>

#include "core/vault/vault.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto vault = tarnix::parse_vault_document(std::span<const std::uint8_t>(data, size));
  if (!vault) return 0;
  const auto bytes = tarnix::encode_vault_document(*vault);
  if (!bytes) std::abort();
  const auto again = tarnix::parse_vault_document(*bytes);
  if (!again || !(*again == *vault)) std::abort();
  return 0;
}
