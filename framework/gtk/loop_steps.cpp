/*
 * Keeps one idle source while steps are queued: push adds it, run_one ends it when the queue is
 * empty.
 */
#include "framework/gtk/loop_steps.hpp"

#include <utility>

namespace tarnix::framework::gtk {

LoopSteps::~LoopSteps() {
  if (source_) g_source_remove(source_);
}

void LoopSteps::push(std::function<void()> step) {
  steps_.push_back(std::move(step));
  if (!source_) source_ = g_idle_add_full(priority_, &LoopSteps::run_one, this, nullptr);
}

gboolean LoopSteps::run_one(gpointer data) {
  auto* self = static_cast<LoopSteps*>(data);
  std::function<void()> step = std::move(self->steps_.front());
  // Popped before running, as the step may push; source_ is still set then, so no second source
  // starts.
  self->steps_.pop_front();
  step();
  if (!self->steps_.empty()) return G_SOURCE_CONTINUE;
  self->source_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace tarnix::framework::gtk
