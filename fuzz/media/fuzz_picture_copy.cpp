// The picture copy maker on untrusted bytes (a file chosen from the disk):
// any JPEG or PNG, whole or broken, gives a copy or a refusal, never a crash.
// Small bounds keep each run short.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/media/picture_copy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tarnix::make_picture_copy(std::span<const std::uint8_t>(data, size), 64, 32);
  return 0;
}
