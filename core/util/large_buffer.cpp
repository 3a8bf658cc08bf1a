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
// faults in every page again. Larger blocks (a whole vault) are kept only
// within the budget keep_freed_large_blocks sets.
constexpr std::size_t kKeptBlockLimit = std::size_t{16} << 20;
struct KeptBlock {
  void* block = nullptr;
  std::size_t rounded = 0;
};
std::mutex kept_mutex;
std::array<KeptBlock, 2> kept_blocks;

// Freed blocks over kKeptBlockLimit, oldest first, within kept_large_budget.
constexpr std::size_t kKeptLargeBlocks = 8;
std::array<KeptBlock, kKeptLargeBlocks> kept_large;
std::size_t kept_large_count = 0;
std::size_t kept_large_bytes = 0;
std::size_t kept_large_budget = kKeptLargeBytesByDefault;

void* take_kept_block(std::size_t rounded) noexcept {
  const std::lock_guard lock(kept_mutex);
  if (rounded <= kKeptBlockLimit) {
    for (KeptBlock& kept : kept_blocks) {
      if (kept.block != nullptr && kept.rounded == rounded) return std::exchange(kept.block, nullptr);
    }
    return nullptr;
  }
  for (std::size_t i = kept_large_count; i-- > 0;) {
    if (kept_large[i].rounded != rounded) continue;
    void* block = kept_large[i].block;
    for (std::size_t j = i + 1; j < kept_large_count; ++j) kept_large[j - 1] = kept_large[j];
    --kept_large_count;
    kept_large_bytes -= rounded;
    return block;
  }
  return nullptr;
}

// The blocks that go when one is kept: at most all the kept large ones and
// the block itself.
using GoingBlocks = std::array<KeptBlock, kKeptLargeBlocks + 1>;

// Moves the oldest kept large block to `going`.
void give_back_oldest_large(GoingBlocks& going, std::size_t& gone) noexcept {
  going[gone++] = kept_large[0];
  kept_large_bytes -= kept_large[0].rounded;
  for (std::size_t j = 1; j < kept_large_count; ++j) kept_large[j - 1] = kept_large[j];
  --kept_large_count;
}

void unmap_going(const GoingBlocks& going) noexcept {
  for (const KeptBlock& gone : going) {
    if (gone.block != nullptr) (void)::munmap(gone.block, gone.rounded);
  }
}

// Keeps a freed large block as the newest, giving back the oldest ones until
// the kept ones fit the budget again (the block itself when it alone does not).
void keep_large_block(KeptBlock freed, GoingBlocks& going) noexcept {
  std::size_t gone = 0;
  if (freed.rounded > kept_large_budget) {
    going[gone] = freed;
    return;
  }
  while (kept_large_count == kKeptLargeBlocks || kept_large_bytes + freed.rounded > kept_large_budget) {
    give_back_oldest_large(going, gone);
  }
  kept_large[kept_large_count++] = freed;
  kept_large_bytes += freed.rounded;
}

// Keeps `block` as the newest of the kept ones of its kind; fills `going`
// with the blocks that now go (the oldest small one when both places were
// taken; old large ones beyond the budget).
void keep_block(void* block, std::size_t rounded, GoingBlocks& going) noexcept {
  const std::lock_guard lock(kept_mutex);
  if (rounded > kKeptBlockLimit) return keep_large_block({block, rounded}, going);
  if (kept_blocks[0].block == nullptr || kept_blocks[1].block != nullptr) {
    going[0] = kept_blocks[0];
    kept_blocks[0] = kept_blocks[1];
    kept_blocks[1] = {};
  }
  (kept_blocks[0].block == nullptr ? kept_blocks[0] : kept_blocks[1]) = {block, rounded};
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
  GoingBlocks going{};
  keep_block(block, whole_huge_pages(size), going);
  unmap_going(going);
}

void keep_freed_large_blocks(std::size_t bytes) noexcept {
  GoingBlocks going{};
  {
    const std::lock_guard lock(kept_mutex);
    kept_large_budget = bytes;
    std::size_t gone = 0;
    while (kept_large_bytes > kept_large_budget) give_back_oldest_large(going, gone);
  }
  unmap_going(going);
}

}  // namespace tarnix
