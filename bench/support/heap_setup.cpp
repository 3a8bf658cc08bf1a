// Linked into every benchmark: the heap is set up as the program sets it up
// before anything is measured.
#include "platform/base/heap_tuning.hpp"

namespace {

const bool heap_set_up = [] {
  tarnix::platform::keep_freed_heap_pages();
  return true;
}();

}  // namespace
