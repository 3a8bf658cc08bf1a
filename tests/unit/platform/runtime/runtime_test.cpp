#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/sleep.hpp"

namespace tarnix::platform {
namespace {

namespace asio = boost::asio;

class RuntimeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    runtime->shutdown();
    EXPECT_EQ(runtime->live_tasks(), 0u);
  }
  std::shared_ptr<Runtime> runtime = Runtime::start("test-rt", 2);
  VirtualClock clock;
};

TEST_F(RuntimeTest, TaskKnowsItsRuntimeAndTasksItSpawnsStayThere) {
  auto other = Runtime::start("other-rt", 1);
  std::promise<std::pair<bool, bool>> seen;
  auto inner = [&]() -> asio::awaitable<void> {
    // Spawned from a worker of `runtime`: must run there, not on `other`.
    seen.set_value({Runtime::current() == runtime, Runtime::current() != other});
    co_return;
  };
  auto outer = [&]() -> asio::awaitable<void> {
    Runtime::current()->spawn(inner());
    co_return;
  };
  EXPECT_EQ(Runtime::current(), nullptr);
  auto handle = runtime->spawn(outer());
  EXPECT_EQ(handle.runtime(), runtime);
  auto [on_runtime, not_other] = seen.get_future().get();
  EXPECT_TRUE(on_runtime);
  EXPECT_TRUE(not_other);
  other->shutdown();
}

TEST_F(RuntimeTest, DroppedHandleDetachesTheTask) {
  std::atomic<bool> ran{false};
  auto [tx, rx] = make_one_shot<int>();
  {
    auto handle =
        runtime->spawn([](OneShotReceiver<int> rx, std::atomic<bool>& ran) -> asio::awaitable<void> {
          auto v = co_await rx.receive();
          ran = v == 7;
        }(std::move(rx), ran));
  }  // handle dropped while the task waits
  tx.send(7);
  runtime->drain();
  EXPECT_TRUE(ran.load());
}

TEST_F(RuntimeTest, AbortStopsASleepingTaskBeforeItWakes) {
  std::atomic<bool> woke{false};
  auto handle = runtime->spawn([](Clock& clock, std::atomic<bool>& woke) -> asio::awaitable<void> {
    co_await sleep_for(clock, std::chrono::seconds(10));
    woke = true;
  }(clock, woke));
  handle.abort();
  handle.wait();
  clock.advance(std::chrono::seconds(20));
  runtime->drain();
  EXPECT_FALSE(woke.load());
  EXPECT_TRUE(handle.finished());
  EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST_F(RuntimeTest, SleepEndsWhenTheVirtualClockReachesTheDeadline) {
  std::atomic<bool> woke{false};
  auto handle = runtime->spawn([](Clock& clock, std::atomic<bool>& woke) -> asio::awaitable<void> {
    co_await sleep_for(clock, std::chrono::seconds(5));
    woke = true;
  }(clock, woke));
  // The timer exists once the task has started; wait for that without sleeping.
  while (clock.pending_timers() == 0) std::this_thread::yield();
  clock.advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(handle.finished());
  clock.advance(std::chrono::milliseconds(1));
  handle.wait();
  EXPECT_TRUE(woke.load());
}

TEST_F(RuntimeTest, ThrowingBlockingJobEndsWithoutAResult) {
  BlockingPool pool(2);
  std::promise<std::pair<std::optional<int>, std::optional<int>>> results;
  runtime->spawn([](BlockingPool& pool, auto& results) -> asio::awaitable<void> {
    auto good = co_await run_blocking(pool, [] { return 41 + 1; });
    auto bad = co_await run_blocking(pool, []() -> int { throw std::runtime_error("disk on fire"); });
    results.set_value({good, bad});
  }(pool, results));
  auto [good, bad] = results.get_future().get();
  EXPECT_EQ(good, 42);
  EXPECT_EQ(bad, std::nullopt);
}

// What a blocking job holds (note text, a key copy) is released on the pool
// thread before the awaiting task goes on, also when the job throws, so the
// task never runs beside that release. Each release takes a while here, which
// a task resumed before it would see.
TEST_F(RuntimeTest, BlockingJobsCapturesAreReleasedBeforeTheTaskResumes) {
  class SlowRelease {
   public:
    explicit SlowRelease(std::shared_ptr<std::atomic<bool>> released) : released_(std::move(released)) {}
    SlowRelease(SlowRelease&&) noexcept = default;
    SlowRelease(const SlowRelease&) = delete;
    ~SlowRelease() {
      if (!released_) return;  // moved from
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      released_->store(true);
    }

   private:
    std::shared_ptr<std::atomic<bool>> released_;
  };
  BlockingPool pool(2);
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throwing job" : "job with a value");
    auto released = std::make_shared<std::atomic<bool>>(false);
    std::promise<std::pair<bool, bool>> seen;  // (released on resuming, had a value)
    runtime->spawn([](BlockingPool& pool, std::shared_ptr<std::atomic<bool>> released, bool throws,
                      std::promise<std::pair<bool, bool>>& seen) -> asio::awaitable<void> {
      // A named job: GCC 12 mishandles a temporary with a destructor in an awaited expression.
      auto job = [held = SlowRelease(released), throws]() -> int {
        (void)held;
        if (throws) throw std::runtime_error("disk on fire");
        return 7;
      };
      auto result = co_await run_blocking(pool, std::move(job));
      seen.set_value({released->load(), result.has_value()});
    }(pool, released, throws, seen));
    auto [released_on_resume, had_value] = seen.get_future().get();
    EXPECT_TRUE(released_on_resume);
    EXPECT_EQ(had_value, !throws);
  }
}

// A blocking job may read what the awaiting task's frames hold (it is often
// handed references to them). A task aborted while its job runs, by its
// handle or by the runtime's shutdown as the program quits, ends only once
// the job has: its frames outlive every read of the job.
TEST_F(RuntimeTest, AnAbortedTaskEndsOnlyAfterItsBlockingJob) {
  BlockingPool pool(1);
  for (const bool by_shutdown : {false, true}) {
    SCOPED_TRACE(by_shutdown ? "runtime shut down" : "handle aborted");
    auto rt = by_shutdown ? Runtime::start("test-rt-quit", 2) : runtime;
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> seen{0};
    auto handle =
        rt->spawn([](BlockingPool& pool, std::promise<void>& started, std::shared_future<void> released,
                     std::atomic<int>& seen) -> asio::awaitable<void> {
          const int held = 41;  // in the task's frame
          auto job = [&held, &started, released] {
            started.set_value();
            released.wait();
            return held + 1;
          };
          auto value = co_await run_blocking(pool, std::move(job));
          seen = value.value_or(-1);
        }(pool, started, released, seen));
    started.get_future().wait();
    std::thread ender([&] {
      if (by_shutdown)
        rt->shutdown();
      else
        handle.abort();
    });
    // The task is still waiting for its job; the job then ends and reads its capture.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(handle.finished());
    release.set_value();
    ender.join();
    handle.wait();
    EXPECT_TRUE(handle.finished());
    EXPECT_EQ(seen.load(), 0) << "the aborted task went on after its job";
  }
}

// The pool thread that ends a job still holds the awaiting task's executor
// for a moment after the task resumed. A runtime shut down and dropped as soon
// as its task has its result must not be freed under that thread.
TEST(RuntimeLifetimeTest, ARuntimeDroppedAsItsBlockingJobEndsOutlivesThePoolThread) {
  BlockingPool pool(2);
  for (int round = 0; round < 300; ++round) {
    auto rt = Runtime::start("test-rt-drop", 1);
    std::promise<int> seen;
    rt->spawn([](BlockingPool& pool, std::promise<int>& seen) -> asio::awaitable<void> {
      auto job = [] { return 7; };
      auto value = co_await run_blocking(pool, std::move(job));
      seen.set_value(value.value_or(-1));
    }(pool, seen));
    ASSERT_EQ(seen.get_future().get(), 7);
    rt->shutdown();
    rt.reset();
  }
}

TEST_F(RuntimeTest, ThrowingTaskEndsQuietly) {
  auto handle = runtime->spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("fault");
    co_return;
  }());
  handle.wait();
  EXPECT_TRUE(handle.finished());
}

TEST_F(RuntimeTest, ShutdownAbortsWaitingTasksAndRefusesNewOnes) {
  auto [tx, rx] = make_one_shot<int>();
  auto handle = runtime->spawn(
      [](OneShotReceiver<int> rx) -> asio::awaitable<void> { (void)co_await rx.receive(); }(std::move(rx)));
  runtime->shutdown();
  EXPECT_TRUE(handle.finished());
  auto late = runtime->spawn([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_TRUE(late.finished());
}

}  // namespace
}  // namespace tarnix::platform
