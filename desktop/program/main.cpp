/*
 * Sets the heap's behaviour before the program proper starts, then returns its exit code.
 */
#include "desktop/program/run.hpp"
#include "platform/base/heap_tuning.hpp"

int main(int argc, char** argv) {
  tarnix::platform::keep_freed_heap_pages();
  return tarnix::desktop::program_entry(argc, argv);
}
