/*
 * A sleep sets a clock timer that fires a wakeup and suspends the task on that wakeup.
 */
#pragma once
// Awaitable sleeps on an injectable clock; an aborted task stops sleeping at once.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/wakeup.hpp"

namespace tarnix::platform {

inline boost::asio::awaitable<void> sleep_until(Clock& clock, Clock::TimePoint deadline) {
  auto wakeup = std::make_shared<Wakeup>();
  // Held weakly, so a timer that fires after the sleep has ended finds nothing to wake.
  auto timer = clock.call_at(deadline, [w = std::weak_ptr<Wakeup>(wakeup)] {
    if (auto wake = w.lock()) wake->fire();
  });
  struct CancelTimer {
    Clock& clock;
    Clock::TimerId id;
    // Also runs when an abort unwinds the sleep, so no timer stays queued until its deadline.
    ~CancelTimer() { clock.cancel_timer(id); }
  } cancel_timer{clock, timer};
  co_await wait_for(wakeup);
}

inline boost::asio::awaitable<void> sleep_for(Clock& clock, std::chrono::nanoseconds delay) {
  co_await sleep_until(clock, clock.steady_now() + delay);
}

}  // namespace tarnix::platform
