/*
 * Keeps a hand-moved time line beside the real clock. A waiter registers its mutex and condition
 * variable in ManualTime and sleeps; a move changes the time under mutex_, and a separate wake
 * then notifies the registered waiters.
 */
#include "platform/base/scheduler_clock.hpp"

#include <algorithm>

namespace tarnix::platform {

std::shared_ptr<SchedulerClock> system_scheduler_clock() {
  static const auto clock = std::make_shared<SystemSchedulerClock>();
  return clock;
}

SchedulerClock::TimePoint ManualTime::steady_now() {
  std::lock_guard guard(mutex_);
  return steady_;
}

std::chrono::system_clock::time_point ManualTime::wall_now() {
  std::lock_guard guard(mutex_);
  return wall_;
}

void ManualTime::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline) {
  {
    std::lock_guard guard(mutex_);
    // A deadline already reached returns without sleeping, since no later move might come to wake
    // the caller.
    if (steady_ >= deadline) return;
    waiters_.push_back({lock.mutex(), &cv});
  }
  // The caller's lock is held from its own time check until the wait begins,
  // and wake_waiters() takes that lock before notifying, so no move is missed.
  cv.wait(lock);
  // Any notification ends the wait, even before the deadline, so the caller must check the time
  // again.
  std::lock_guard guard(mutex_);
  auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return w.cv == &cv; });
  if (it != waiters_.end()) waiters_.erase(it);
}

void ManualTime::move_to(TimePoint target) {
  std::lock_guard guard(mutex_);
  // A target earlier than steady_ gives a negative difference and moves both clocks back.
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(target - steady_);
  steady_ = target;
}

void ManualTime::move_by(std::chrono::nanoseconds step) {
  std::lock_guard guard(mutex_);
  steady_ += step;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
}

void ManualTime::set_wall(std::chrono::system_clock::time_point wall) {
  std::lock_guard guard(mutex_);
  wall_ = wall;
}

void ManualTime::wake_waiters() {
  std::vector<Waiter> waiters;
  {
    // Copied so that mutex_ is free before a waiter's lock is taken; wait_until takes the two in
    // the opposite order, and holding both here could deadlock.
    std::lock_guard guard(mutex_);
    waiters = waiters_;
  }
  for (const Waiter& waiter : waiters) {
    std::lock_guard guard(*waiter.mutex);
    waiter.cv->notify_all();
  }
}

void VirtualSchedulerClock::advance(std::chrono::nanoseconds step) {
  // The move comes first so that woken waiters read the new time.
  time_.move_by(step);
  time_.wake_waiters();
}

}  // namespace tarnix::platform
