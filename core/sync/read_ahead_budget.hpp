#pragma once
// How much a pull may read ahead of its turn. The sizes a bucket lists are
// not trusted: a read counts at its object-size limit until it has arrived,
// and then at the sealed bytes that actually came, so everything read ahead
// and held stays within the byte budget whatever the bucket claims.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarnix {

class ReadAheadBudget {
 public:
  ReadAheadBudget(std::uint64_t byte_budget, std::uint64_t object_limit)
      : left_(byte_budget), object_limit_(object_limit == 0 ? 1 : object_limit) {}

  // How many of `wanted` further reads may start now.
  std::size_t reads_that_fit(std::size_t wanted) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, free_bytes() / object_limit_));
  }

  // The sealed bytes one read brought.
  void count_received(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    left_ -= std::min(left_, bytes);
  }

  // Reads started one at a time as others end (several threads may ask):
  // a read starts only when its object-size limit fits beside the reads under
  // way and the bytes received so far, and counts at that limit until it ends.
  bool try_start_read() {
    std::lock_guard lock(mutex_);
    if (free_bytes() < object_limit_) return false;
    ++reading_;
    return true;
  }
  // Ends a read that try_start_read let start: it now counts at `bytes`.
  void end_read(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    --reading_;
    left_ -= std::min(left_, bytes);
  }

 private:
  std::uint64_t free_bytes() const {
    const std::uint64_t held = reading_ * object_limit_;
    return left_ > held ? left_ - held : 0;
  }

  mutable std::mutex mutex_;
  std::uint64_t left_;
  std::uint64_t object_limit_;
  std::uint64_t reading_ = 0;  // reads started and not ended
};

}  // namespace tarnix
