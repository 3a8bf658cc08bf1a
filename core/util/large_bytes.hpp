#pragma once
// Byte buffers that may hold a whole payload: large blocks lie on whole huge
// pages, and a buffer can be made without zero-filling it first, for a writer
// (a cipher, a decoder) that overwrites every byte at once. Not for secrets:
// see ZeroingAllocator, which adds wiping on release.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "core/util/large_buffer.hpp"

namespace tarnix {

// Constructing an element from this leaves it unwritten (see
// unfilled_large_bytes).
struct Unfilled {};

template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() noexcept = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  // The rounding of a large block is never handed out: the `n` elements are
  // all that can ever be written in it.
  T* allocate(std::size_t n) {
    if (is_large(n)) return static_cast<T*>(allocate_large(n * sizeof(T)));
    return std::allocator<T>{}.allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (is_large(n)) return free_large(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  // Default-initialises: a byte made from Unfilled is not written.
  template <class U>
  void construct(U* p, Unfilled) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }

 private:
  // Sizes beyond what an allocation can be are left to std::allocator, which refuses them.
  static constexpr bool is_large(std::size_t n) noexcept {
    return n >= kLargeBufferSize / sizeof(T) && n <= static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T);
  }
};

// Sealed payloads and other large bytes that are not secret.
using LargeBytes = std::vector<std::uint8_t, LargeAllocator<std::uint8_t>>;

// Counts out `Unfilled` values, to make a buffer whose bytes are not written
// on construction.
class UnfilledIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Unfilled;
  using difference_type = std::ptrdiff_t;
  using pointer = const Unfilled*;
  using reference = Unfilled;

  explicit UnfilledIterator(std::size_t at) noexcept : at_(at) {}
  Unfilled operator*() const noexcept { return {}; }
  UnfilledIterator& operator++() noexcept {
    ++at_;
    return *this;
  }
  UnfilledIterator operator++(int) noexcept { return UnfilledIterator(at_++); }
  difference_type operator-(const UnfilledIterator& other) const noexcept {
    return static_cast<difference_type>(at_ - other.at_);
  }
  friend bool operator==(const UnfilledIterator&, const UnfilledIterator&) = default;

 private:
  std::size_t at_;
};

// `size` bytes that are not zero-filled first, for a caller that overwrites
// every one of them at once: a whole payload is then written once, not twice.
inline LargeBytes unfilled_large_bytes(std::size_t size) {
  return LargeBytes(UnfilledIterator(0), UnfilledIterator(size));
}

}  // namespace tarnix
