#pragma once

namespace tarnix::platform {

// Sets the C library's heap to keep what a large notebook frees for the next
// one instead of handing it back to the system at once: up to 64 MiB of free
// space at the top of each heap stays mapped, and blocks under 2 MiB come from
// the heap. A 10,000-note notebook is some 40 MB of small texts; given back
// after each use, the next unlock, save or sync faults every page of it in
// again, which on some machines costs several times the work itself.
// Call once, first thing in main. Without glibc it does nothing.
void keep_freed_heap_pages() noexcept;

}  // namespace tarnix::platform
