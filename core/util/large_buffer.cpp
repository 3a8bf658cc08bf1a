#include "core/util/large_buffer.hpp"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>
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
void* keep_block(void* block, std::size_t rounded) noexcept {
  if (rounded > kKeptBlockLimit) return block;
  const std::lock_guard lock(kept_mutex);
  void* going = nullptr;
  if (kept_blocks[0].block == nullptr || kept_blocks[1].block != nullptr) {
    going = kept_blocks[0].block;
    kept_blocks[0] = kept_blocks[1];
    kept_blocks[1] = {};
  }
  (kept_blocks[0].block == nullptr ? kept_blocks[0] : kept_blocks[1]) = {block, rounded};
  return going;
}

void release_block(void* block) noexcept {
  void* start = nullptr;
  std::memcpy(&start, static_cast<std::uint8_t*>(block) - sizeof(void*), sizeof(void*));
  ::operator delete(start);
}
}  // namespace

// The block is cut out of a plain allocation one huge page longer, whose
// start is kept just below the block. An aligned allocation would need that
// much more free room than the size it gives back when freed, so a block
// freed could never take the next one of its size: each would extend the
// heap onto fresh pages. A plain one of the same size fits where the last was.
void* allocate_large(std::size_t size) {
  const std::size_t rounded = whole_huge_pages(size);
  if (void* kept = take_kept_block(rounded)) return kept;
  auto* start = static_cast<std::uint8_t*>(::operator new(rounded + kHugePageSize + sizeof(void*)));
  const auto at = (reinterpret_cast<std::uintptr_t>(start) + sizeof(void*) + kHugePageSize - 1) &
                  ~std::uintptr_t{kHugePageSize - 1};
  auto* block = start + (at - reinterpret_cast<std::uintptr_t>(start));
  std::memcpy(block - sizeof(void*), &start, sizeof(void*));
  (void)::madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

void free_large(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (void* going = keep_block(block, whole_huge_pages(size))) release_block(going);
}

}  // namespace tarnix
