#pragma once
// The time source of the notify scheduler: the real clocks in production, a
// virtual clock that tests move forward by hand.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnix::platform {

class SchedulerClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~SchedulerClock() = default;
  virtual TimePoint steady_now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  // Waits on cv with the lock held on entry and exit, until notified or until
  // the clock reaches the deadline; may also return spuriously.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          TimePoint deadline) = 0;
};

class SystemSchedulerClock final : public SchedulerClock {
 public:
  TimePoint steady_now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

std::shared_ptr<SchedulerClock> system_scheduler_clock();

// A time line that stands still until moved by hand: the shared core of the
// virtual clocks. Waiters (see SchedulerClock::wait_until) are woken by
// wake_waiters(), which the owner calls after each move.
class ManualTime {
 public:
  using TimePoint = SchedulerClock::TimePoint;

  TimePoint steady_now();
  std::chrono::system_clock::time_point wall_now();
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline);
  // Moves the steady time to `target` and the wall time by as much.
  void move_to(TimePoint target);
  void move_by(std::chrono::nanoseconds step);
  void set_wall(std::chrono::system_clock::time_point wall);
  // Wakes every waiter; must not run while a waiting object is being destroyed.
  void wake_waiters();

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
  };
  std::mutex mutex_;
  TimePoint steady_{std::chrono::hours(1)};
  std::chrono::system_clock::time_point wall_{std::chrono::seconds(1'700'000'000)};
  std::vector<Waiter> waiters_;
};

// Time stands still until advance() moves it; waiters are woken on every move.
// advance() must not run while the waiting object is being destroyed.
class VirtualSchedulerClock final : public SchedulerClock {
 public:
  TimePoint steady_now() override { return time_.steady_now(); }
  std::chrono::system_clock::time_point wall_now() override { return time_.wall_now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  TimePoint deadline) override {
    time_.wait_until(lock, cv, deadline);
  }

  void advance(std::chrono::nanoseconds step);
  void set_wall(std::chrono::system_clock::time_point wall) { time_.set_wall(wall); }

 private:
  ManualTime time_;
};

}  // namespace tarnix::platform
