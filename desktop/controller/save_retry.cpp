/*
 * Brings the save worker back after a failed write: a one-shot clock callback starts it, with the
 * armed flag and the pause length kept in the controller's locked state.
 */
#include "desktop/controller/save_retry.hpp"

#include <algorithm>
#include <memory>

#include "desktop/controller/save_queue.hpp"
#include "platform/runtime/clock.hpp"

namespace tarnix::desktop {

namespace {

// The pause ended: the worker starts again if saves still wait and none runs.
void retry_saves(const std::weak_ptr<Controller>& weak) {
  auto controller = weak.lock();
  if (!controller) return;
  bool start = false;
  {
    auto state = controller->state().lock();
    // Cleared even when no worker starts; otherwise no later failure could arm a retry.
    state->save_retry_armed = false;
    if (!state->save_worker_running && !state->save_queue.empty() && state->open_ticket()) {
      state->save_worker_running = true;
      start = true;
    }
  }
  if (start) spawn_save_worker(*controller);
}

}  // namespace

void arm_save_retry(Controller& controller) {
  std::chrono::milliseconds pause{0};
  {
    auto state = controller.state().lock();
    if (state->save_retry_armed) return;
    // Zero means no pause since the last reset: pauses run 2, 4, 8, 16, 32, then 60 seconds, as 64
    // passes the cap.
    state->save_retry_pause = state->save_retry_pause.count() == 0
                                  ? kFirstSaveRetryPause
                                  : std::min(state->save_retry_pause * 2, kLongestSaveRetryPause);
    state->save_retry_armed = true;
    pause = state->save_retry_pause;
  }
  // The callback holds the controller weakly, so a pending retry does not keep it alive.
  platform::Clock& clock =
      controller.services().clock ? *controller.services().clock : *platform::system_clock();
  (void)clock.call_after(pause, [weak = controller.weak_from_this()] { retry_saves(weak); });
}

void reset_save_retry(Controller& controller) {
  controller.state().lock()->save_retry_pause = std::chrono::milliseconds(0);
}

}  // namespace tarnix::desktop
