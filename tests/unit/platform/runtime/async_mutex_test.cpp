// The task mutex: order, and waiters aborted before or after the hand-over.
#include "platform/runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include <future>

#include "platform/runtime/runtime.hpp"

namespace tarnix::platform {
namespace {
namespace asio = boost::asio;

// Tasks run on two worker threads, so the recorded order needs its own lock.
struct Probe {
  std::mutex mutex;
  std::vector<int> order;
  void add(int n) {
    std::lock_guard guard(mutex);
    order.push_back(n);
  }
};

asio::awaitable<void> hold(AsyncMutex& mutex, Probe& probe, int n, std::shared_ptr<Wakeup> release,
                           std::promise<void>* done) {
  auto lock = co_await mutex.lock();
  probe.add(n);
  if (release) co_await wait_for(release);
  // Released by hand before done is signalled; otherwise the test could wake and still find the
  // mutex locked.
  lock.release();
  if (done) done->set_value();
}

TEST(AsyncMutexTest, WaitersGetTheLockInTurnAndAnAbortedOneLeavesTheQueue) {
  auto runtime = Runtime::start("mutex-test", 2);
  AsyncMutex mutex;
  Probe probe;
  auto release = std::make_shared<Wakeup>();
  auto first = runtime->spawn(hold(mutex, probe, 1, release, nullptr));
  while (!mutex.locked()) std::this_thread::yield();
  // Task 1 holds the lock by now and keeps it until release fires, so task 2 cannot get it before
  // the abort.
  auto aborted = runtime->spawn(hold(mutex, probe, 2, nullptr, nullptr));
  std::promise<void> third_done;
  auto third = runtime->spawn(hold(mutex, probe, 3, nullptr, &third_done));
  aborted.abort();
  // The abort has to be complete before the lock is freed, or task 2 might still be handed it and
  // record itself.
  aborted.wait();
  release->fire();
  third_done.get_future().get();
  EXPECT_EQ(probe.order, (std::vector<int>{1, 3}));
  EXPECT_FALSE(mutex.locked());
  runtime->shutdown();
}

}  // namespace
}  // namespace tarnix::platform
