#pragma once
// Large buffers (a whole vault payload, its plaintext, the encoded file, a
// reader's node arena) are written whole as soon as they are made. Faulted
// in 4 KiB at a time, a 20 MB buffer costs about 5,000 page faults, and on a
// virtual machine the kernel's page work then takes most of a parse's or an
// unlock's time (small pages were written at 0.2 GB/s). Asked for huge pages
// before the first touch, it takes ten faults. A fresh process's first huge
// pages are slower than its later ones (0.5-2 GB/s, the machine backing them
// for the first time) but still beat small pages there: 50-190 ms against
// 390-540 ms to write 93 MB, so the advice holds for a first unlock too.
#include <cstddef>

namespace tarnix {

// Buffers from this size on are laid out as large blocks and worth the advice.
inline constexpr std::size_t kLargeBufferSize = std::size_t{4} << 20;

// Asks the kernel to back the 2 MiB-aligned part of the range with huge pages
// when it is first touched. Only a hint: does nothing below kLargeBufferSize
// or where the kernel does not take it. Call it before writing the buffer.
void advise_huge_pages(void* data, std::size_t size) noexcept;

// A block of `size` bytes (at least kLargeBufferSize) that starts on a huge
// page bound and spans whole huge pages, advised as above: every page it
// faults can be a huge one. It is a mapping of its own, never part of the C
// library's heap. Freed with free_large and the same size. The last two
// blocks freed of up to 16 MiB are kept for the next of their size, as they
// were left (a caller that needs zeroes writes them); larger ones are kept
// likewise within the budget set below, and otherwise unmapped when freed.
// A kept block holds what its last user left in it, so a block that held a
// secret is wiped before it is freed (ZeroingAllocator and the JSON reader's
// wiping arena do that): no kept block holds plaintext.
void* allocate_large(std::size_t size);
void free_large(void* block, std::size_t size) noexcept;

// How many bytes of freed blocks of over 16 MiB are kept unless a program
// sets otherwise: enough for an unlock's sealed payload, its plaintext and
// the reader's arena of a vault of some 40 MB, while a locked program holds
// no more than this of them. An unlock after a lock takes them again instead
// of having the kernel map and zero fresh pages for each (on a virtual
// machine that page work cost more than decrypting the payload).
inline constexpr std::size_t kKeptLargeBytesByDefault = std::size_t{128} << 20;

// Keeps freed blocks of over 16 MiB (a whole vault's file, payload or text)
// for the next of their size while they add up to at most `bytes`, the
// oldest given back first; 0 gives every one back when freed.
void keep_freed_large_blocks(std::size_t bytes) noexcept;

// Reserves room for `size` elements in a vector or string that is about to
// be written whole, so that it grows in one step, and advises huge pages for
// it, so that the writing faults few pages.
template <class Container>
void reserve_large(Container& container, std::size_t size) {
  container.reserve(size);
  advise_huge_pages(container.data(), container.capacity() * sizeof(*container.data()));
}

}  // namespace tarnix
