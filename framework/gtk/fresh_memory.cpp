/*
 * Speeds up the first write to large new buffers, by a huge page hint to the kernel and by
 * spreading the write over up to four threads.
 */
#include "framework/gtk/fresh_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnix::framework::gtk {

void advise_huge_pages(void* data, std::size_t size) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start is rounded up and the end down, so memory outside the buffer is not touched by the
  // hint: 6 MB starting at address 1 MB gives 2 MB to 6 MB. A range without a whole huge page
  // gives no call.
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (begin + size) / kHugePage * kHugePage;
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void write_in_slices(std::size_t size, const std::function<void(std::size_t at, std::size_t count)>& write) {
  constexpr std::size_t kSlicesFrom = 4 * 1024 * 1024;
  constexpr std::size_t kMostSlices = 4;
  const std::size_t slices = std::clamp<std::size_t>(size / kSlicesFrom, 1, kMostSlices);
  // Slices end on huge page bounds, so no two threads fault the same page.
  const std::size_t slice = (size / slices + kHugePage - 1) / kHugePage * kHugePage;
  auto write_slice = [&](std::size_t index) {
    const std::size_t at = index * slice;
    // Rounding slices up can leave the last one nothing to do: 17 MB in four slices of 6 MB gives
    // 6, 6 and 5, and the fourth would start at 18.
    if (at < size) write(at, std::min(slice, size - at));
  };
  // The helpers join when this vector is destroyed, which is what makes the function wait for
  // them. `write` must not throw on a helper, as that would end the program.
  std::vector<std::jthread> helpers;
  helpers.reserve(slices - 1);
  for (std::size_t index = 1; index < slices; ++index) {
    try {
      helpers.emplace_back(write_slice, index);
    } catch (const std::system_error&) {
      write_slice(index);  // no thread to be had: this one writes it
    }
  }
  // The calling thread does the first slice itself, so a small size starts no thread.
  write_slice(0);
}

}  // namespace tarnix::framework::gtk
