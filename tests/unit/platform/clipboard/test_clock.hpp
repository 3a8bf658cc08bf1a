#pragma once
// A virtual clock for the clipboard's clear thread that can tell when the
// thread has seen a move of time and is waiting again.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

#include "platform/base/scheduler_clock.hpp"

namespace tarnix::platform::test {

class SettlingClock final : public SchedulerClock {
 public:
  TimePoint steady_now() override {
    std::lock_guard guard(mutex_);
    return now_;
  }
  std::chrono::system_clock::time_point wall_now() override { return {}; }

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline) override {
    {
      std::lock_guard guard(mutex_);
      if (now_ >= deadline) return;
      waiters_.push_back({lock.mutex(), &cv});
      ++parks_;
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      waiter_thread_name_ = name;
    }
    settled_.notify_all();
    cv.wait(lock);
    std::lock_guard guard(mutex_);
    waiters_.erase(
        std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.cv == &cv; }));
  }

  // The system's name of the thread that waited last.
  std::string waiter_thread_name() {
    std::lock_guard guard(mutex_);
    return waiter_thread_name_;
  }

  // Moves time forward and returns once the waiting thread has looked at the
  // new time and waits again (false if that did not happen in time).
  bool advance(std::chrono::nanoseconds step) {
    std::vector<Waiter> waiters;
    std::uint64_t before = 0;
    {
      std::lock_guard guard(mutex_);
      now_ += step;
      waiters = waiters_;
      before = parks_;
    }
    for (const Waiter& waiter : waiters) {
      std::lock_guard guard(*waiter.mutex);
      waiter.cv->notify_all();
    }
    std::unique_lock lock(mutex_);
    // Only a guard against a hang, not a timing assertion.
    return settled_.wait_for(lock, std::chrono::seconds(20), [&] { return parks_ > before; });
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
  };
  std::mutex mutex_;
  std::condition_variable settled_;
  TimePoint now_{std::chrono::hours(1)};
  std::vector<Waiter> waiters_;
  std::uint64_t parks_ = 0;
  std::string waiter_thread_name_;
};

}  // namespace tarnix::platform::test
