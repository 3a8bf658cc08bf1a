/*
 * Checks that callbacks run in the order their tickets were taken, however late each one arrives,
 * and that a hold stops the queue until it is released.
 */
#include "framework/gtk/arrival_order.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnix::framework::gtk {
namespace {

TEST(ArrivalOrderTest, RunsInArrivalOrderWhateverOrderTheBodiesFinishIn) {
  ArrivalOrder order;
  std::vector<int> ran;
  const auto first = order.take_ticket();
  const auto second = order.take_ticket();
  const auto third = order.take_ticket();
  order.arrive(third, [&] { ran.push_back(3); });
  order.arrive(second, [&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  // The missing first ticket was blocking the other two, so its arrival runs all three within this
  // call.
  order.arrive(first, [&] { ran.push_back(1); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(ArrivalOrderTest, AHeldRunKeepsLaterOnesWaitingUntilReleased) {
  ArrivalOrder order;
  std::vector<int> ran;
  const auto joined = order.take_ticket();
  const auto later = order.take_ticket();
  order.arrive(joined, [&] {
    ran.push_back(1);
    order.hold();
  });
  // Its turn has come by ticket, but the hold set inside the previous callback keeps it back.
  order.arrive(later, [&] { ran.push_back(2); });
  EXPECT_EQ(ran, (std::vector<int>{1}));
  order.release();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // One that arrives while an earlier one runs (a nested main loop) starts
  // then, never before it.
  const auto outer = order.take_ticket();
  const auto inner = order.take_ticket();
  order.arrive(outer, [&] {
    // The nested call runs inner at once, before outer has finished, so 4 is recorded ahead of 3.
    order.arrive(inner, [&] { ran.push_back(4); });
    ran.push_back(3);
  });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4, 3}));
}

}  // namespace
}  // namespace tarnix::framework::gtk
