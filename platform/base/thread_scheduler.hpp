#pragma once
// The notify scheduler: one named thread that runs delayed jobs one at a time,
// earliest deadline first and first in, first out on equal deadlines.
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/scheduler_clock.hpp"
#include "platform/base/services.hpp"

namespace tarnix::platform {

inline constexpr std::string_view kNotifySchedulerThreadName = "tarnix-notify-scheduler";

class ThreadScheduler final : public NotifyScheduler {
 public:
  struct State;
  ThreadScheduler(std::shared_ptr<State> state, std::shared_ptr<SchedulerClock> clock,
                  std::optional<std::thread> worker);
  ThreadScheduler(const ThreadScheduler&) = delete;
  ThreadScheduler& operator=(const ThreadScheduler&) = delete;
  // Releasing the last reference stops the scheduler.
  ~ThreadScheduler() override;

  double current_time_seconds() override;
  CancelToken schedule_job(double delay_seconds, std::move_only_function<void()> job) override;

  // Sets the shutdown flag, wakes the worker and waits for it to end; jobs not
  // yet run are released unrun. When called on the worker thread itself (the
  // last reference released by a job) the worker is left to end on its own.
  void stop_notify_scheduler();

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<SchedulerClock> clock_;
  std::mutex worker_mutex_;
  std::optional<std::thread> worker_;
};

// Starts the worker thread "tarnix-notify-scheduler". If it cannot be started
// the scheduler still accepts jobs but never runs them.
std::shared_ptr<ThreadScheduler> start_notify_scheduler(std::shared_ptr<SchedulerClock> clock = nullptr);

// Seconds since the Unix epoch with a fractional part; 0.0 before the epoch.
double seconds_since_epoch(std::chrono::system_clock::time_point wall);

}  // namespace tarnix::platform
