#pragma once
// The process's peak resident memory so far, for the line a benchmark prints
// beside its figures.
#include <sys/resource.h>

#include <cstdio>

namespace tarnix::bench {

// In MiB (Linux gives ru_maxrss in KiB).
inline double peak_resident_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline void print_peak_resident_memory() {
  std::printf("peak resident memory: %.1f MiB\n", peak_resident_mib());
}

}  // namespace tarnix::bench
