#pragma once
// What a run costs beside its time: the process's minor page faults (a buffer
// taken from fresh pages each run shows here, whatever a fault costs on the
// machine) and how far the C library's heaps grew (a heap given back and
// grown again each run shows here, though it ends the run as large as it
// began).
#include <malloc.h>
#include <sys/resource.h>

#include <cstddef>

namespace tarnix::bench {

inline long minor_page_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Bytes all threads' heaps hold from the system (blocks mapped on their own
// are not counted).
inline std::size_t heap_bytes() {
  return ::mallinfo2().arena;
}

// Sums the costs of the runs between start() and finish(); at_fullest() is
// called where a run holds the most (what it built not yet freed), and counts
// only inside a started run.
class RunCosts {
 public:
  void start() {
    faults_at_ = minor_page_faults();
    heap_at_ = heap_bytes();
    started_ = true;
  }
  void at_fullest() {
    if (!started_) return;
    const std::size_t now = heap_bytes();
    if (now > heap_at_) grown_ += static_cast<double>(now - heap_at_);
  }
  void finish() {
    faults_ += minor_page_faults() - faults_at_;
    ++runs_;
    started_ = false;
  }

  double faults_a_run() const { return runs_ ? static_cast<double>(faults_) / runs_ : 0; }
  double heap_growth_mib_a_run() const { return runs_ ? grown_ / runs_ / (1 << 20) : 0; }

 private:
  long faults_at_ = 0;
  std::size_t heap_at_ = 0;
  long faults_ = 0;
  double grown_ = 0;
  int runs_ = 0;
  bool started_ = false;
};

}  // namespace tarnix::bench
