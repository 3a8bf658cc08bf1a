#pragma once
// Watches every block the program frees through operator delete and counts
// those that still hold a marker text. A test program that links
// freed_memory_watch.cpp replaces the global allocation functions with these,
// so it must be a program of its own. Tests make the marker reach memory only
// by being decoded (for example from an escaped JSON string): a freed block
// that holds it is a copy that was not zeroed.
#include <string_view>

namespace tarnix::testing_support {

// Starts watching for `marker`; the view must stay valid until stop.
void start_watching_freed_blocks(std::string_view marker);
// Stops watching and gives the number of freed blocks that held the marker.
int stop_watching_freed_blocks();

// Counts the freed blocks that hold `marker` while `body` runs.
template <class F>
int unwiped_blocks(std::string_view marker, F&& body) {
  start_watching_freed_blocks(marker);
  body();
  return stop_watching_freed_blocks();
}

}  // namespace tarnix::testing_support
