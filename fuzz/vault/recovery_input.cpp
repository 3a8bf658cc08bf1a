// Whatever the user types or pastes as a recovery secret must give recovery
// material or a CoreError, never a crash; material always has one of its two sizes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/vault/recovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto material = tarnix::parse_recovery_input(text);
  if (material && material->size() != 16 && material->size() != 32) std::abort();
  if (material && material->size() == 16) {
    const auto words = tarnix::entropy_to_recovery_words(*material);
    if (!words || words->size() != 12) std::abort();
  }
  return 0;
}
