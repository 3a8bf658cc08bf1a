#include "core/util/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tarnix {

void advise_huge_pages(void* data, std::size_t size) noexcept {
  if (data == nullptr || size < kLargeBufferSize) return;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace tarnix
