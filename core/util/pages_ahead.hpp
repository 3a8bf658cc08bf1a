#pragma once
// Fresh memory takes a page fault at the first write to each page: writing
// 93 MB into a new buffer spends about 40 ms of its time in the kernel.
// PagesAhead faults a buffer's pages in on a thread of its own while the
// caller writes it from the front, so the writer mostly finds its pages in
// place. The contents are never touched: a page the writer reached first
// stays as the writer left it.
#include <cstddef>
#include <thread>

namespace tarnix {

class PagesAhead {
 public:
  // Nothing is started for fewer than kFrom bytes, or where the system has
  // no way to fault pages in without writing them.
  static constexpr std::size_t kFrom = std::size_t{4} << 20;

  PagesAhead(void* data, std::size_t size);
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;
  // Waits for the thread: the buffer must outlive this object.
  ~PagesAhead();

 private:
  std::thread thread_;
};

}  // namespace tarnix
