/*
 * Passes a single value from a sender to a task that waits with a deadline on a virtual clock. The
 * fixture's helper starts that task on a runtime and hands its result to the test thread as a
 * future. The cases cover a value, a dropped sender, a passed deadline, and a send racing the
 * deadline.
 */
#include "platform/runtime/one_shot.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/runtime/runtime.hpp"

namespace tarnix::platform {
namespace {

namespace asio = boost::asio;

class OneShotTest : public ::testing::Test {
 protected:
  // Tasks refer to the clock, which is declared after the runtime and so destroyed before it; they
  // have to be stopped here first.
  void TearDown() override { runtime->shutdown(); }

  // Starts a receive with a deadline 5 s ahead and returns its future result.
  std::future<std::optional<int>> receive_with_deadline(OneShotReceiver<int> rx) {
    auto promise = std::make_shared<std::promise<std::optional<int>>>();
    auto future = promise->get_future();
    auto deadline = clock.steady_now() + std::chrono::seconds(5);
    // Everything is passed as a parameter, which the coroutine frame keeps. Captures would die
    // with the temporary lambda while the task still runs.
    runtime->spawn([](OneShotReceiver<int> rx, VirtualClock& clock, Clock::TimePoint deadline,
                      std::shared_ptr<std::promise<std::optional<int>>> promise) -> asio::awaitable<void> {
      promise->set_value(co_await rx.receive_until(clock, deadline));
    }(std::move(rx), clock, deadline, promise));
    return future;
  }

  std::shared_ptr<Runtime> runtime = Runtime::start("oneshot", 2);
  VirtualClock clock;
};

TEST_F(OneShotTest, DroppedSenderReadsAsNoValue) {
  auto [tx, rx] = make_one_shot<int>();
  auto result = receive_with_deadline(std::move(rx));
  { auto dropped = std::move(tx); }
  // The clock never moves here, so only the sender's drop can end the wait.
  EXPECT_EQ(result.get(), std::nullopt);
}

TEST_F(OneShotTest, SentValueArrives) {
  auto [tx, rx] = make_one_shot<int>();
  auto result = receive_with_deadline(std::move(rx));
  EXPECT_TRUE(tx.send(3));
  // The channel takes one value: the second send is refused and 3 stays the result.
  EXPECT_FALSE(tx.send(4));
  EXPECT_EQ(result.get(), 3);
}

TEST_F(OneShotTest, DeadlineWithoutAnswerGivesNone) {
  auto [tx, rx] = make_one_shot<int>();
  auto result = receive_with_deadline(std::move(rx));
  while (clock.pending_timers() == 0) std::this_thread::yield();
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(result.get(), std::nullopt);
}

TEST_F(OneShotTest, AnswerPresentAtTheDeadlineWins) {
  auto [tx, rx] = make_one_shot<int>();
  auto shared_rx = std::move(rx);
  // Value first, then the deadline passes before the task looks: the value wins.
  tx.send(9);
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(receive_with_deadline(std::move(shared_rx)).get(), 9);
}

TEST_F(OneShotTest, AnswerRacingTheDeadlineGivesTheValueOrNoneNeverBoth) {
  int values = 0;
  int nones = 0;
  for (int round = 0; round < 200; ++round) {
    auto [tx, rx] = make_one_shot<int>();
    auto result = receive_with_deadline(std::move(rx));
    while (clock.pending_timers() == 0) std::this_thread::yield();
    // The send and the timer run on different threads, and 200 rounds let either come first. Both
    // outcomes are valid, but each round must end with exactly one.
    std::thread sender([tx = std::move(tx)]() mutable { tx.send(1); });
    clock.advance(std::chrono::seconds(5));
    sender.join();
    auto got = result.get();
    if (got) {
      EXPECT_EQ(*got, 1);
      ++values;
    } else {
      ++nones;
    }
  }
  EXPECT_EQ(values + nones, 200);
}

}  // namespace
}  // namespace tarnix::platform
