/*
 * Puts the program's operator new and delete over malloc and free, so that a block given back
 * through delete can be searched just before its release. Start and stop share a flag, a marker
 * and a count with that release path; while the flag is down, blocks go straight to free. Memory
 * returned by calling free directly is not searched.
 */
#include "tests/support/freed_memory_watch.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> g_watching{false};
std::string_view g_marker;
std::atomic<int> g_unwiped{0};

void* allocate(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  const auto alignment = static_cast<std::size_t>(align);
  // Rounds a nonzero size up to a multiple of the alignment: 100 bytes at 64 give 163 / 64 * 64 =
  // 128.
  const std::size_t rounded = (size == 0 ? 1 : size + alignment - 1) / alignment * alignment;
  if (void* p = std::aligned_alloc(alignment, rounded)) return p;
  throw std::bad_alloc();
}

void release(void* block) noexcept {
  // Searches before free, while the contents may still be read, and over the usable size, which
  // can exceed the size asked for. A block counts once however often it holds the marker.
  if (block != nullptr && g_watching.load(std::memory_order_relaxed) &&
      memmem(block, malloc_usable_size(block), g_marker.data(), g_marker.size()) != nullptr) {
    ++g_unwiped;
  }
  std::free(block);
}

}  // namespace

namespace tarnix::testing_support {

void start_watching_freed_blocks(std::string_view marker) {
  g_marker = marker;
  g_unwiped = 0;
  // Raised last, so that later frees on this thread find the new marker and a zeroed count.
  g_watching = true;
}

int stop_watching_freed_blocks() {
  g_watching = false;
  return g_unwiped.load();
}

}  // namespace tarnix::testing_support

// The replaceable allocation functions (the non-aligned set).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
// The aligned set: large secret buffers start on huge page bounds.
void* operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
