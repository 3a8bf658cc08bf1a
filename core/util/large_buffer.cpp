#include "core/util/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace tarnix {

void advise_huge_pages(void* data, std::size_t size) noexcept {
  if (data == nullptr || size < kLargeBufferSize) return;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

namespace {
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
std::size_t whole_huge_pages(std::size_t size) noexcept {
  return (size + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
}
}  // namespace

// The block is cut out of a plain allocation one huge page longer, whose
// start is kept just below the block. An aligned allocation would need that
// much more free room than the size it gives back when freed, so a block
// freed could never take the next one of its size: each would extend the
// heap onto fresh pages. A plain one of the same size fits where the last was.
void* allocate_large(std::size_t size) {
  const std::size_t rounded = whole_huge_pages(size);
  auto* start = static_cast<std::uint8_t*>(::operator new(rounded + kHugePageSize + sizeof(void*)));
  const auto at = (reinterpret_cast<std::uintptr_t>(start) + sizeof(void*) + kHugePageSize - 1) &
                  ~std::uintptr_t{kHugePageSize - 1};
  auto* block = start + (at - reinterpret_cast<std::uintptr_t>(start));
  std::memcpy(block - sizeof(void*), &start, sizeof(void*));
  (void)::madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

void free_large(void* block, std::size_t) noexcept {
  if (block == nullptr) return;
  void* start = nullptr;
  std::memcpy(&start, static_cast<std::uint8_t*>(block) - sizeof(void*), sizeof(void*));
  ::operator delete(start);
}

}  // namespace tarnix
