#include "framework/gtk/payload_text.hpp"

#include <glib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "framework/gtk/fresh_memory.hpp"

namespace tarnix::framework::gtk {

namespace {

// The one mapping kept for the next large copy.
struct KeptMapping {
  std::mutex mutex;
  char* start = nullptr;
  std::size_t capacity = 0;
  std::uint64_t generation = 0;  // which keeping a pending release belongs to
};

KeptMapping& kept_mapping() {
  static KeptMapping kept;
  return kept;
}

constexpr std::size_t kMappingStep = kHugePage;
constexpr guint kKeptSeconds = 5;

// Gives the kept mapping back a while after it was kept, unless a copy took
// it (or a later keeping replaced it) in the meantime.
void release_kept_later(std::uint64_t generation) {
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, kKeptSeconds,
      +[](gpointer data) -> gboolean {
        const auto generation = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
        auto& kept = kept_mapping();
        char* start = nullptr;
        std::size_t capacity = 0;
        {
          std::lock_guard lock(kept.mutex);
          if (kept.generation != generation) return G_SOURCE_REMOVE;
          start = std::exchange(kept.start, nullptr);
          capacity = std::exchange(kept.capacity, 0);
        }
        if (start) munmap(start, capacity);
        return G_SOURCE_REMOVE;
      },
      reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(generation)), nullptr);
}

// A mapping of `capacity` bytes (a multiple of kMappingStep) that starts on a
// kMappingStep boundary and asks for huge pages: its first writes then fault
// once per 2 MB instead of once per 4 KB. Null when there is no memory.
char* map_huge_aligned(std::size_t capacity) {
  const std::size_t reserved = capacity + kMappingStep;
  void* mapping = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  auto* start = static_cast<char*>(mapping);
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  char* aligned = start + ((kMappingStep - address % kMappingStep) % kMappingStep);
  // Give back what lies outside the aligned range.
  if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
  char* end = aligned + capacity;
  if (end < start + reserved) munmap(end, static_cast<std::size_t>(start + reserved - end));
  advise_huge_pages(aligned, capacity);
  return aligned;
}

}  // namespace

PayloadText PayloadText::copy_of(std::string_view text) {
  PayloadText out;
  if (text.size() < kKeptFrom) {
    out.small_.assign(text);
    return out;
  }
  bool fresh = true;
  {
    auto& kept = kept_mapping();
    std::lock_guard lock(kept.mutex);
    if (kept.start && kept.capacity >= text.size()) {
      out.mapping_ = std::exchange(kept.start, nullptr);
      out.capacity_ = std::exchange(kept.capacity, 0);
      ++kept.generation;
      fresh = false;
    }
  }
  if (!out.mapping_) {
    const std::size_t capacity = (text.size() + kMappingStep - 1) / kMappingStep * kMappingStep;
    char* mapping = map_huge_aligned(capacity);
    if (!mapping) {
      out.small_.assign(text);
      return out;
    }
    out.mapping_ = mapping;
    out.capacity_ = capacity;
  }
  if (fresh) {
    write_in_slices(text.size(), [&](std::size_t at, std::size_t count) {
      std::memcpy(out.mapping_ + at, text.data() + at, count);
    });
  } else {
    std::memcpy(out.mapping_, text.data(), text.size());
  }
  out.size_ = text.size();
  return out;
}

PayloadText::PayloadText(PayloadText&& other) noexcept
    : small_(std::move(other.small_)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

PayloadText& PayloadText::operator=(PayloadText&& other) noexcept {
  if (this != &other) {
    release();
    small_ = std::move(other.small_);
    mapping_ = std::exchange(other.mapping_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PayloadText::~PayloadText() {
  release();
}

void PayloadText::release() noexcept {
  if (!mapping_) return;
  char* start = std::exchange(mapping_, nullptr);
  std::size_t capacity = std::exchange(capacity_, 0);
  const std::size_t used = std::exchange(size_, 0);
  if (capacity <= kKeptAtMost) {
    // Kept memory holds no payload's text, and goes back to the kernel after
    // a few seconds without a large copy.
    std::memset(start, 0, used);
    auto& kept = kept_mapping();
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(kept.mutex);
      if (!kept.start || kept.capacity < capacity) {
        std::swap(kept.start, start);
        std::swap(kept.capacity, capacity);
        generation = ++kept.generation;
      }
    }
    if (generation) release_kept_later(generation);
  }
  if (start) munmap(start, capacity);
}

}  // namespace tarnix::framework::gtk
