#pragma once
// Main-loop work done one step per turn of the loop. Each reply part of a
// large payload costs the main thread a few fresh copies inside WebKit (each
// first write to new memory faults page by page), so doing two at once, or a
// part's building and its sending together, is a stop the user can feel.
// Queued steps run in order, one each time the loop comes round to them;
// whatever else is ready (input, drawing, timers) runs in between. A step may
// queue further steps. UI thread only.

#include <glib.h>

#include <cstddef>
#include <deque>
#include <functional>

namespace tarnix::framework::gtk {

class LoopSteps {
 public:
  // Below drawing and input, so they come first.
  explicit LoopSteps(int priority = G_PRIORITY_DEFAULT_IDLE) : priority_(priority) {}
  ~LoopSteps();
  LoopSteps(const LoopSteps&) = delete;
  LoopSteps& operator=(const LoopSteps&) = delete;

  void push(std::function<void()> step);
  std::size_t pending() const { return steps_.size(); }

 private:
  static gboolean run_one(gpointer self);
  std::deque<std::function<void()>> steps_;
  guint source_ = 0;
  int priority_;
};

}  // namespace tarnix::framework::gtk
