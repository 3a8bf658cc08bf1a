#include "core/util/pages_ahead.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace tarnix {

namespace {
// Faulted a slice at a time, so the writer overtaking the thread costs it
// little: it skips on to pages the writer has not reached.
constexpr std::size_t kSlice = std::size_t{2} << 20;
}  // namespace

PagesAhead::PagesAhead(void* data, std::size_t size) {
  if (size < kFrom) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t last = (start + size) / page * page;
  if (last <= first) return;
  try {
    thread_ = std::thread([first, last] {
      for (std::uintptr_t at = first; at < last; at += kSlice) {
        const std::uintptr_t end = last - at > kSlice ? at + kSlice : last;
        if (::madvise(reinterpret_cast<void*>(at), end - at, MADV_POPULATE_WRITE) != 0) return;
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the writer takes its own faults.
  }
}

PagesAhead::~PagesAhead() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace tarnix
