/*
 * Checks that virtual time moves only through advance(), which runs due timers in deadline order
 * and also wakes threads waiting through the scheduler interface. A last test runs one timer on
 * the real clock.
 */
#include "platform/runtime/clock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace tarnix::platform {
namespace {

TEST(VirtualClockTest, TimersFireInDeadlineOrderWithTheClockAtTheirDeadline) {
  VirtualClock clock;
  auto start = clock.steady_now();
  std::vector<std::pair<int, std::chrono::seconds>> fired;
  // The callback reads the clock while it fires, so it records its own deadline (1 s, 3 s) and not
  // the 10 s target. n is copied because the parameter is gone by then.
  auto record = [&](int n) {
    return [&, n] {
      fired.emplace_back(n, std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - start));
    };
  };
  clock.call_after(std::chrono::seconds(3), record(3));
  clock.call_after(std::chrono::seconds(1), record(1));
  auto cancelled = clock.call_after(std::chrono::seconds(2), record(2));
  EXPECT_TRUE(clock.cancel_timer(cancelled));
  clock.advance(std::chrono::seconds(10));
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], std::make_pair(1, std::chrono::seconds(1)));
  EXPECT_EQ(fired[1], std::make_pair(3, std::chrono::seconds(3)));
  EXPECT_EQ(clock.steady_now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(clock.cancel_timer(cancelled));
}

TEST(VirtualClockTest, IsOneTimeLineForSchedulerWaiters) {
  VirtualClock clock;
  SchedulerClock& as_scheduler = clock;
  std::mutex mutex;
  std::condition_variable cv;
  auto deadline = clock.steady_now() + std::chrono::seconds(3);
  std::promise<void> waiting;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    // The waiter may not be waiting yet when the clock moves; its loop checks the time first, so
    // an early advance simply ends it.
    waiting.set_value();
    while (as_scheduler.steady_now() < deadline) as_scheduler.wait_until(lock, cv, deadline);
  });
  waiting.get_future().get();
  bool timer_fired = false;
  clock.call_after(std::chrono::seconds(3), [&] { timer_fired = true; });
  clock.advance(std::chrono::seconds(3));
  waiter.join();
  EXPECT_TRUE(timer_fired);
}

TEST(SystemClockTest, FiresDueTimer) {
  SystemClock clock;
  std::promise<void> fired;
  clock.call_after(std::chrono::milliseconds(1), [&] { fired.set_value(); });
  fired.get_future().get();
}

}  // namespace
}  // namespace tarnix::platform
