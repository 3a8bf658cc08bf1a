#pragma once
// Lets several threads run one at a time, switching only at the points where
// they call arrive(): when every live participant waits, a seeded choice
// picks the next one. The same seed gives the same interleaving.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <set>

namespace tarnix::sync_test {

class TurnScheduler {
 public:
  TurnScheduler(int participants, std::uint64_t seed) : live_(participants), rng_(seed) {}

  // Blocks until this participant is chosen.
  void arrive(int id) {
    std::unique_lock lock(mutex_);
    waiting_.insert(id);
    grant_if_all_wait();
    cv_.wait(lock, [&] { return granted_ == id; });
    granted_.reset();
    waiting_.erase(id);
  }

  // The participant will not arrive again.
  void finish() {
    std::unique_lock lock(mutex_);
    --live_;
    grant_if_all_wait();
  }

 private:
  void grant_if_all_wait() {
    if (granted_ || waiting_.empty() || static_cast<int>(waiting_.size()) != live_) return;
    auto it = waiting_.begin();
    std::advance(it, static_cast<long>(rng_() % waiting_.size()));
    granted_ = *it;
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  int live_;
  std::set<int> waiting_;
  std::optional<int> granted_;
  std::mt19937_64 rng_;
};

}  // namespace tarnix::sync_test
