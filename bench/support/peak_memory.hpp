#pragma once
// The process's resident memory as the kernel counts it: the current size
// and the peak since the last reset, for benchmarks that print the peak of
// one operation beside the plaintext it handles.
#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/util/large_buffer.hpp"

namespace tarnix::bench {

namespace detail {
// A "Vm...:   1234 kB" line of /proc/self/status, in bytes; 0 when absent.
inline std::size_t status_kilobytes(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(name);
  while (std::getline(status, line)) {
    if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
      return static_cast<std::size_t>(std::stoull(line.substr(length + 1))) * 1024;
  }
  return 0;
}
}  // namespace detail

inline std::size_t resident_bytes() {
  return detail::status_kilobytes("VmRSS");
}

inline std::size_t peak_resident_bytes() {
  return detail::status_kilobytes("VmHWM");
}

// Starts a new peak at the present resident size; false when the kernel refuses.
inline bool reset_peak_resident() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The peak of one operation: resident size before it and the peak during it.
struct PeakResident {
  std::size_t before = 0;
  std::size_t peak = 0;
  bool measured = false;
  std::size_t added() const { return peak > before ? peak - before : 0; }
};

// Freed large blocks kept for reuse are given back first, so that what the
// operation holds at its peak counts whole, blocks it takes again included;
// the program's default keeping is set again afterwards.
template <class F>
PeakResident measure_peak_resident(F&& run) {
  PeakResident out;
  keep_freed_large_blocks(0);
  out.measured = reset_peak_resident();
  out.before = resident_bytes();
  run();
  out.peak = peak_resident_bytes();
  keep_freed_large_blocks(kKeptLargeBytesByDefault);
  return out;
}

// "peak resident memory of <what>: 123.4 MB above the 45.6 MB held before (2.70x the 45.7 MB plaintext;
// target <= 3x)"
inline void print_peak_resident(const char* what, const PeakResident& p, std::size_t plaintext) {
  if (!p.measured) {
    std::printf("peak resident memory of %s: not measured (no /proc/self/clear_refs)\n", what);
    return;
  }
  std::printf(
      "peak resident memory of %s: %.1f MB above the %.1f MB held before, %.1f MB in all "
      "(%.2fx the %.1f MB plaintext; target <= 3x)\n",
      what, p.added() / 1e6, p.before / 1e6, p.peak / 1e6, static_cast<double>(p.added()) / plaintext,
      plaintext / 1e6);
}

// The whole process's peak resident memory so far, in MiB (Linux gives
// ru_maxrss in KiB), for benchmarks that print one line at their end.
inline double peak_resident_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline void print_peak_resident_memory() {
  std::printf("peak resident memory: %.1f MiB\n", peak_resident_mib());
}

}  // namespace tarnix::bench
