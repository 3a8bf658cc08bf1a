/*
 * Counts holds in the controller's locked state and parks start-up callbacks until the count
 * returns to zero.
 */
#include "desktop/controller/startup_gate.hpp"

#include <utility>
#include <vector>

namespace tarnix::desktop {

StartupHold::StartupHold(Controller& controller) : controller_(&controller) {
  ++controller.state().lock()->startup_holds;
}

void StartupHold::release() {
  if (!controller_) return;
  std::vector<std::function<void()>> waiting;
  {
    auto state = controller_->state().lock();
    if (--state->startup_holds == 0) waiting = std::exchange(state->startup_waiters, {});
  }
  // Makes the destructor's call after an explicit release do nothing.
  controller_ = nullptr;
  for (auto& resume : waiting) resume();
}

bool wait_for_startup(Controller& controller, std::function<void()> resume) {
  auto state = controller.state().lock();
  // Checked and queued under one lock, so no release slips between and strands the callback.
  if (state->startup_holds == 0) return false;
  state->startup_waiters.push_back(std::move(resume));
  return true;
}

}  // namespace tarnix::desktop
