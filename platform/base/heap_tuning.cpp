#include "platform/base/heap_tuning.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnix::platform {

void keep_freed_heap_pages() noexcept {
#if defined(__GLIBC__)
  // Setting either value turns off glibc's own adjustment of both, so both
  // are set: the adjusted threshold would otherwise move large short-lived
  // buffers in and out of the heap.
  (void)::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace tarnix::platform
