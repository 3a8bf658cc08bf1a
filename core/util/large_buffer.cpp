#include "core/util/large_buffer.hpp"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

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

// The last blocks freed of up to kKeptBlockLimit, for the next of their size:
// video plays as one 4 MiB range after another, and a fresh block for each
// faults in every page again. Larger blocks (a whole vault) are not kept.
constexpr std::size_t kKeptBlockLimit = std::size_t{16} << 20;
struct KeptBlock {
  void* block = nullptr;
  std::size_t rounded = 0;
};
std::mutex kept_mutex;
std::array<KeptBlock, 2> kept_blocks;

void* take_kept_block(std::size_t rounded) noexcept {
  if (rounded > kKeptBlockLimit) return nullptr;
  const std::lock_guard lock(kept_mutex);
  for (KeptBlock& kept : kept_blocks) {
    if (kept.block != nullptr && kept.rounded == rounded) return std::exchange(kept.block, nullptr);
  }
  return nullptr;
}

// Keeps `block` as the newest of the kept ones (they are kept oldest first);
// returns the oldest when both places were taken, which now goes.
KeptBlock keep_block(void* block, std::size_t rounded) noexcept {
  if (rounded > kKeptBlockLimit) return {block, rounded};
  const std::lock_guard lock(kept_mutex);
  KeptBlock going;
  if (kept_blocks[0].block == nullptr || kept_blocks[1].block != nullptr) {
    going = kept_blocks[0];
    kept_blocks[0] = kept_blocks[1];
    kept_blocks[1] = {};
  }
  (kept_blocks[0].block == nullptr ? kept_blocks[0] : kept_blocks[1]) = {block, rounded};
  return going;
}

// A mapping of its own, one huge page longer than the block, cut down to the
// huge page bounds the block needs.
void* map_block(std::size_t rounded) {
  const std::size_t length = rounded + kHugePageSize;
  void* area = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(area);
  const auto at = (start + kHugePageSize - 1) & ~std::uintptr_t{kHugePageSize - 1};
  if (at > start) (void)::munmap(area, at - start);
  if (const std::size_t after = start + length - (at + rounded); after > 0) {
    (void)::munmap(reinterpret_cast<void*>(at + rounded), after);
  }
  auto* block = reinterpret_cast<void*>(at);
  (void)::madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}
}  // namespace

// Blocks are mapped from the system, never cut out of the C library's heap.
// The library serves a large request from a heap whenever that heap has as
// much free room at its end, whatever its mmap threshold. A worker thread's
// heap is at most 64 MiB: a payload taken from it pushes the notebook's texts
// built next into a second heap, which the library unmaps as soon as it is
// empty again, so every unlock grew it page by page and faulted those texts
// in afresh. The heaps now hold only the small blocks they keep for reuse.
void* allocate_large(std::size_t size) {
  const std::size_t rounded = whole_huge_pages(size);
  if (void* kept = take_kept_block(rounded)) return kept;
  return map_block(rounded);
}

void free_large(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  const KeptBlock going = keep_block(block, whole_huge_pages(size));
  if (going.block != nullptr) (void)::munmap(going.block, going.rounded);
}

}  // namespace tarnix
