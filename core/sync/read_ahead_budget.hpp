#pragma once
// How much a pull may read ahead of its turn. The sizes a bucket lists are
// not trusted: a read counts at its object-size limit until it has arrived,
// and then at the sealed bytes that actually came, so everything read ahead
// and held stays within the byte budget whatever the bucket claims.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tarnix {

class ReadAheadBudget {
 public:
  ReadAheadBudget(std::uint64_t byte_budget, std::uint64_t object_limit)
      : left_(byte_budget), object_limit_(object_limit == 0 ? 1 : object_limit) {}

  // How many of `wanted` further reads may start now.
  std::size_t reads_that_fit(std::size_t wanted) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, left_ / object_limit_));
  }

  // The sealed bytes one read brought.
  void count_received(std::uint64_t bytes) { left_ -= std::min(left_, bytes); }

 private:
  std::uint64_t left_;
  std::uint64_t object_limit_;
};

}  // namespace tarnix
