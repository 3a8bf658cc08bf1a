#pragma once
// The heap bytes the process holds, counted exactly on every allocation and
// release (any thread) through the address sanitizer's allocator hooks, so a
// test can bound the peak of one operation. Only where the sanitizer runs:
// elsewhere heap_peak_available() is false and the figures stay 0.

#include <cstdint>

namespace tarnix::testing_support {

bool heap_peak_available();

// Starts counting at construction; the first one installs the hooks.
class HeapPeak {
 public:
  HeapPeak();
  // The most heap bytes held at once since construction, above what was held then.
  std::uint64_t peak_above_start() const;

 private:
  std::int64_t start_ = 0;
};

}  // namespace tarnix::testing_support
