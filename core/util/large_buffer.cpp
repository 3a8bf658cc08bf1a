#include "core/util/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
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

void* allocate_large(std::size_t size) {
  const std::size_t rounded = whole_huge_pages(size);
  void* block = ::operator new (rounded, std::align_val_t{kHugePageSize});
  (void)::madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

void free_large(void* block, std::size_t) noexcept {
  // The unsized form: clang declares the sized one only with -fsized-deallocation.
  ::operator delete (block, std::align_val_t{kHugePageSize});
}

}  // namespace tarnix
