#pragma once
// Fresh memory faults on each page's first write. On a virtual machine a 4 KB
// fault can cost tens of microseconds, so writing tens of megabytes into new
// memory takes far longer than the copy itself; in 2 MB pages the same write
// faults a few times only.

#include <cstddef>
#include <functional>

namespace tarnix::framework::gtk {

// The size of a huge page.
inline constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// Asks the kernel to back the whole 2 MB pages inside [data, data + size) with
// huge pages (a hint only; the memory stays as it is and is freed as before).
void advise_huge_pages(void* data, std::size_t size) noexcept;

// Writes `size` bytes of fresh memory in a few slices side by side (threads
// take their faults in parallel): `write(at, count)` fills [at, at + count),
// once per slice, each slice ending on a huge page bound. Returns when all
// are written.
void write_in_slices(std::size_t size, const std::function<void(std::size_t at, std::size_t count)>& write);

}  // namespace tarnix::framework::gtk
