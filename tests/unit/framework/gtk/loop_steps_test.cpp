#include "framework/gtk/loop_steps.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnix::framework::gtk {
namespace {

// One turn of the default main context, without waiting.
bool turn() {
  return g_main_context_iteration(nullptr, FALSE);
}

TEST(LoopStepsTest, RunsOneStepPerTurnInOrderWithOtherWorkBetween) {
  std::vector<std::string> ran;
  {
    LoopSteps steps;
    for (const char* name : {"a", "b", "c"}) steps.push([&ran, name] { ran.emplace_back(name); });
    // A step may queue another: it comes after those already waiting.
    steps.push([&] {
      ran.emplace_back("d");
      steps.push([&] { ran.emplace_back("e"); });
    });
    // Work of the same priority that is ready all along gets its turns too.
    guint other = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
          static_cast<std::vector<std::string>*>(data)->emplace_back("other");
          return G_SOURCE_CONTINUE;
        },
        &ran, nullptr);
    while (steps.pending() > 0) ASSERT_TRUE(turn());
    g_source_remove(other);
  }
  std::vector<std::string> own;
  std::size_t others = 0;
  for (const auto& name : ran) {
    if (name == "other") {
      ++others;
    } else {
      own.push_back(name);
    }
  }
  EXPECT_EQ(own, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_GE(others, 4u) << "the loop ran other work between the steps";
  for (std::size_t i = 1; i < ran.size(); ++i)
    EXPECT_FALSE(ran[i] != "other" && ran[i - 1] != "other")
        << "two steps in one turn: " << ran[i - 1] << ran[i];
}

TEST(LoopStepsTest, StepsLeftWhenItEndsNeverRunAndLetGoOfWhatTheyHold) {
  auto held = std::make_shared<int>(7);
  bool ran = false;
  {
    LoopSteps steps;
    steps.push([held, &ran] { ran = *held == 7; });
    EXPECT_EQ(held.use_count(), 2);
  }
  while (turn()) {
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace tarnix::framework::gtk
