/*
 * Keeps a running count of heap bytes held, and its peak, through hooks that the sanitizer runtime
 * calls on allocation and release. A measurement lowers the shared peak to the present count and
 * later reads how far it rose, so a second one started meanwhile disturbs the first.
 */
#include "tests/support/heap_peak.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>

extern "C" {
// From the sanitizer runtime when it is linked (weak: absent otherwise).
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
}

namespace tarnix::testing_support {
namespace {

// Signed, since freeing a block allocated before the hooks went in subtracts bytes never added.
std::atomic<std::int64_t> held_bytes{0};
std::atomic<std::int64_t> most_held_bytes{0};
bool hooks_installed = false;

void on_allocated(const volatile void*, std::size_t size) {
  const std::int64_t now =
      held_bytes.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
  std::int64_t most = most_held_bytes.load();
  // A failed exchange reloads `most`, so the loop ends once another thread has recorded a peak at
  // least as high.
  while (now > most && !most_held_bytes.compare_exchange_weak(most, now)) {
  }
}

// Runs before the block is released, while its size can still be asked.
void on_released(const volatile void* p) {
  held_bytes.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}

void install_hooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (__sanitizer_install_malloc_and_free_hooks == nullptr || __sanitizer_get_allocated_size == nullptr)
      return;
    hooks_installed = __sanitizer_install_malloc_and_free_hooks(&on_allocated, &on_released) != 0;
  });
}

}  // namespace

bool heap_peak_available() {
  install_hooks();
  return hooks_installed;
}

HeapPeak::HeapPeak() {
  install_hooks();
  start_ = held_bytes.load();
  most_held_bytes.store(start_);
}

std::uint64_t HeapPeak::peak_above_start() const {
  const std::int64_t most = most_held_bytes.load();
  // Without hooks this gives 0, which meets any upper limit, so ask heap_peak_available() first.
  return most > start_ ? static_cast<std::uint64_t>(most - start_) : 0;
}

}  // namespace tarnix::testing_support
