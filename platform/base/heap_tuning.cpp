#include "platform/base/heap_tuning.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnix::platform {

void keep_freed_heap_pages() noexcept {
#if defined(__GLIBC__)
  // Setting either value turns off glibc's own adjustment of both, so both
  // are set. 2 MiB keeps the media reads' 1 MiB chunks in the heap; at 3 MiB
  // and above, larger buffers share a worker's heap with a notebook's texts
  // and push them past it, and the next unlock faults them in again. The
  // threshold only applies when no heap has the room: a larger request still
  // comes from a heap whose free end is large enough, so the payload-sized
  // buffers are mapped on their own (allocate_large) and never land there.
  (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  (void)::mallopt(M_MMAP_THRESHOLD, 2 << 20);
#endif
}

}  // namespace tarnix::platform
