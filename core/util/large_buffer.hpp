#pragma once
// Large buffers (a whole vault payload, its plaintext, the encoded file) live
// in mappings of their own, laid on whole 2 MiB pages, and a few freed ones
// are kept for the next of their size.
//
// They ask for no huge pages. A fresh process (every unlock is one) takes
// huge pages the machine has not used since it started, and on a virtual
// machine the first write to such a page costs about 4 ms per 2 MiB
// (0.5 GB/s): reading a 93 MB vault's notebook spent over half its time
// zeroing them. Small pages come from memory the system has just freed and
// fault at over 2 GB/s.
#include <cstddef>

namespace tarnix {

// Buffers from this size on are laid out as large blocks.
inline constexpr std::size_t kLargeBufferSize = std::size_t{4} << 20;

// A block of `size` bytes (at least kLargeBufferSize) that starts on a huge
// page bound and spans whole huge pages. It is a mapping of its own, never part of the C
// library's heap. Freed with free_large and the same size. The last two
// blocks freed of up to 16 MiB are kept for the next of their size, as they
// were left (a caller that needs zeroes writes them); larger ones are kept
// likewise within the bound set below, and otherwise unmapped when freed.
void* allocate_large(std::size_t size);
void free_large(void* block, std::size_t size) noexcept;

// Keeps freed blocks of over 16 MiB (a whole vault's file, payload or text)
// for the next of their size while they add up to at most `bytes`, the
// oldest given back first; none by default, so that a vault's plaintext-sized
// blocks are not held between uses. For a measurement that keeps freed
// memory in the process as a heap with no trimming would.
void keep_freed_large_blocks(std::size_t bytes) noexcept;

// Reserves room for `size` elements in a vector or string that is about to
// be written whole, so that it grows in one step.
template <class Container>
void reserve_large(Container& container, std::size_t size) {
  container.reserve(size);
}

}  // namespace tarnix
