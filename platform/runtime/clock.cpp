/*
 * Both clocks keep each pending timer in two maps: one ordered by deadline, to find what is due
 * next, and one keyed by id, which holds the callback. Entries enter and leave both maps under one
 * hold of the mutex. The system clock fires timers from a thread that sleeps until the earliest
 * deadline, the virtual clock from the thread that calls advance(). Callbacks run with the mutex
 * released, so they may set or cancel timers themselves.
 */
#include "platform/runtime/clock.hpp"

#include <algorithm>
#include <optional>

#include "platform/base/thread_name.hpp"

namespace tarnix::platform {

std::int64_t Clock::wall_millis() {
  auto since = wall_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Timers still pending are dropped without their callback being called; a callback already running
// is waited for by the join.
SystemClock::~SystemClock() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

Clock::TimerId SystemClock::call_at(TimePoint deadline, Wake wake) {
  std::lock_guard guard(mutex_);
  TimerId id = ++next_id_;
  timers_.emplace(id, std::make_pair(deadline, std::move(wake)));
  order_.emplace(deadline, id);
  if (!thread_.joinable()) thread_ = std::thread([this] { run_timers(); });
  // The new deadline may be earlier than the one the thread is sleeping towards, so it has to look
  // again.
  cv_.notify_all();
  return id;
}

bool SystemClock::cancel_timer(TimerId id) {
  std::lock_guard guard(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  auto range = order_.equal_range(it->second.first);
  for (auto o = range.first; o != range.second; ++o) {
    // Timers may share a deadline; the id picks the right one among them.
    if (o->second == id) {
      order_.erase(o);
      break;
    }
  }
  timers_.erase(it);
  return true;
}

void SystemClock::run_timers() {
  set_current_thread_name("tarnix-clock");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (order_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = order_.begin();
    // A copy: the timer may be cancelled (its node freed) while this thread waits.
    const TimePoint deadline = first->first;
    if (deadline > std::chrono::steady_clock::now()) {
      cv_.wait_until(lock, deadline);
      // The wait may have ended early for a new, cancelled or stopping clock entry, so everything
      // is judged afresh.
      continue;
    }
    TimerId id = first->second;
    order_.erase(first);
    auto it = timers_.find(id);
    Wake wake = std::move(it->second.second);
    // From here cancel_timer returns false for this id, even though the callback may not have run
    // yet.
    timers_.erase(it);
    lock.unlock();
    wake();
    lock.lock();
  }
}

std::shared_ptr<SystemClock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

Clock::TimerId VirtualClock::call_at(TimePoint deadline, Wake wake) {
  std::unique_lock guard(mutex_);
  TimerId id = ++next_id_;
  if (deadline <= time_.steady_now()) {
    guard.unlock();
    wake();
    return id;
  }
  timers_.emplace(id, std::move(wake));
  order_.emplace(deadline, id);
  return id;
}

bool VirtualClock::cancel_timer(TimerId id) {
  std::lock_guard guard(mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  timers_.erase(it);
  for (auto o = order_.begin(); o != order_.end(); ++o) {
    if (o->second == id) {
      order_.erase(o);
      break;
    }
  }
  return true;
}

void VirtualClock::advance(std::chrono::nanoseconds step) {
  TimePoint target;
  {
    std::lock_guard guard(mutex_);
    target = time_.steady_now() + step;
  }
  // Timers fire in deadline order, each with the clock standing at its deadline.
  for (;;) {
    Wake wake;
    {
      std::lock_guard guard(mutex_);
      auto first = order_.begin();
      // The queue is read again each round: advancing from 0 by 20 with a timer at 10 fires it at
      // 10, and if its callback sets one for 15, that fires too before the clock reaches 20.
      if (first == order_.end() || first->first > target) break;
      time_.move_to(first->first);
      auto it = timers_.find(first->second);
      wake = std::move(it->second);
      timers_.erase(it);
      order_.erase(first);
    }
    wake();
  }
  {
    std::lock_guard guard(mutex_);
    time_.move_to(target);
  }
  time_.wake_waiters();
}

std::size_t VirtualClock::pending_timers() {
  std::lock_guard guard(mutex_);
  return timers_.size();
}

}  // namespace tarnix::platform
