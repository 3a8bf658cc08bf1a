/*
 * Advises huge pages only for the aligned blocks wholly inside the buffer, so neighbouring memory
 * is untouched; a smaller buffer or a failed madvise changes nothing.
 */
#include "framework/gtk/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tarnix::framework::gtk {

void advise_huge_pages(void* data, std::size_t size) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (begin + size) / kHugePage * kHugePage;
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tarnix::framework::gtk
