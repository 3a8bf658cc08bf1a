#pragma once
// The time source of every timing rule of the program (debounce, editor-call
// deadline, polls, back-off): the real clocks in production, a virtual clock
// that tests move forward by hand. The virtual clock is also the notify
// scheduler's clock, so a test has one time line for both.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/scheduler_clock.hpp"

namespace tarnix::platform {

class Clock : public SchedulerClock {
 public:
  using TimerId = std::uint64_t;
  using Wake = std::move_only_function<void()>;

  // Calls `wake` once, on some other thread, when the clock reaches the
  // deadline (at once when it has). Returns an id for cancel_timer.
  virtual TimerId call_at(TimePoint deadline, Wake wake) = 0;
  // Returns true when the wake call was withdrawn before it was taken up.
  virtual bool cancel_timer(TimerId id) = 0;

  TimerId call_after(std::chrono::nanoseconds delay, Wake wake) {
    return call_at(steady_now() + delay, std::move(wake));
  }
  // Milliseconds since 1970 of the wall clock; 0 when it reads earlier.
  std::int64_t wall_millis();
};

// The machine's clocks; timers run on one thread of their own, started on first use.
class SystemClock final : public Clock {
 public:
  SystemClock() = default;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;
  ~SystemClock() override;

  TimePoint steady_now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
  TimerId call_at(TimePoint deadline, Wake wake) override;
  bool cancel_timer(TimerId id) override;

 private:
  void run_timers();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<TimePoint, TimerId> order_;
  std::map<TimerId, std::pair<TimePoint, Wake>> timers_;
  TimerId next_id_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

std::shared_ptr<SystemClock> system_clock();

// Time stands still until advance() moves it. Timers due at or before the new
// time fire in deadline order on the advancing thread; scheduler waiters are
// woken on every move.
class VirtualClock final : public Clock {
 public:
  TimePoint steady_now() override { return time_.steady_now(); }
  std::chrono::system_clock::time_point wall_now() override { return time_.wall_now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline) override {
    time_.wait_until(lock, cv, deadline);
  }
  TimerId call_at(TimePoint deadline, Wake wake) override;
  bool cancel_timer(TimerId id) override;

  void advance(std::chrono::nanoseconds step);
  void set_wall(std::chrono::system_clock::time_point wall) { time_.set_wall(wall); }
  // Timers not yet fired.
  std::size_t pending_timers();

 private:
  // Guards the timers; taken before the time line's own lock, so that a
  // timer is queued or fired against a time that cannot move meanwhile.
  std::mutex mutex_;
  ManualTime time_;
  std::multimap<TimePoint, TimerId> order_;
  std::map<TimerId, Wake> timers_;
  TimerId next_id_ = 0;
};

}  // namespace tarnix::platform
