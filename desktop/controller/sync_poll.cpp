/*
 * Runs the timed bucket checks as one replaceable task whose sleep length is fixed when it starts.
 * The length in use is kept in poll_interval, so user activity, a relay change or the task's own
 * wake can compare it with the length now due and restart the task when they differ. State is read
 * and changed under the controller's lock, while aborting, spawning and sync requests happen after
 * its release.
 */
#include "desktop/controller/sync_poll.hpp"

#include "desktop/controller/sync_relay_hooks.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "platform/runtime/sleep.hpp"

namespace tarnix::desktop {

namespace {

bool polling_applies(Controller& controller, const ControllerState& state) {
  return !controller.services().self_test && !state.closing && !state.launch_draft && state.main_focused &&
         !state.decoy_active && sync_set_up_for_open_vault(state);
}

bool poll_goes_on(const ControllerState& state) {
  return state.main_focused && !state.closing && !state.decoy_active && sync_set_up_for_open_vault(state);
}

}  // namespace

std::chrono::nanoseconds compute_poll_interval(Controller& controller, const ControllerState& state) {
  const auto& relay = controller.services().relay;
  if (relay && relay->get_relay_connection_state() == platform::RelayConnectionState::Connected)
    return kPollRelayInterval;
  // The comparison is strict: activity 59 s ago still gives 3 s, activity exactly 60 s ago gives
  // 10 s.
  if (controller_clock(controller).steady_now() - state.last_activity < kActivityWindow)
    return kPollActiveInterval;
  return kPollIdleInterval;
}

// The handle is moved out under the lock and aborted after its release. The poll task may call
// this on itself, and then returns without awaiting anything more.
void stop_poll_task(Controller& controller) {
  std::optional<platform::TaskHandle> task;
  {
    auto state = controller.state().lock();
    task = std::move(state->poll_task);
    state->poll_task.reset();
    state->poll_interval = std::chrono::nanoseconds(0);
  }
  if (task) task->abort();
}

void restart_poll_task(Controller& controller) {
  update_relay_subscription(controller);
  stop_poll_task(controller);
  std::chrono::nanoseconds interval{0};
  {
    auto state = controller.state().lock();
    if (!polling_applies(controller, *state)) return;
    interval = compute_poll_interval(controller, *state);
    // Stored before the task is spawned, so its first wake compares against its own interval and
    // not the zero left by stop_poll_task.
    state->poll_interval = interval;
  }
  auto handle = controller.spawn_controller_task(run_poll_task(controller.shared_from_this(), interval));
  std::optional<platform::TaskHandle> replaced;
  {
    auto state = controller.state().lock();
    replaced = std::move(state->poll_task);  // dropped, not aborted
    state->poll_task = std::move(handle);
  }
}

boost::asio::awaitable<void> run_poll_task(std::shared_ptr<Controller> controller,
                                           std::chrono::nanoseconds interval) {
  auto& clock = controller_clock(*controller);
  for (;;) {
    co_await platform::sleep_for(clock, interval);
    if (controller->state().lock()->sync_running.running) {
      // The interval counts from the end of the run under way: queued behind
      // a run longer than the interval, polls would start runs back to back
      // and the sync would never rest.
      co_await wait_for_sync_idle(controller);
      continue;
    }
    bool goes_on = false;
    bool changed = false;
    {
      // Focus, vault or settings may have changed during the sleep, so the conditions are tested
      // anew at each wake before a sync is requested.
      auto state = controller->state().lock();
      goes_on = poll_goes_on(*state);
      if (goes_on) changed = compute_poll_interval(*controller, *state) != state->poll_interval;
    }
    if (!goes_on) {
      stop_poll_task(*controller);
      co_return;
    }
    // A wake that finds another interval due requests no sync. Example: a 3 s poll waking 61 s
    // after the last activity hands over to a 10 s one, which sleeps first.
    if (changed) {
      restart_poll_task(*controller);
      co_return;
    }
    (void)request_sync(*controller, true, false, true);
  }
}

void note_user_activity(Controller& controller) {
  bool restart = false;
  {
    auto state = controller.state().lock();
    state->last_activity = controller_clock(controller).steady_now();
    // A 10 s poll becomes a 3 s one at once instead of sleeping out its time. With the relay
    // connected the interval is 30 s either way, so nothing restarts.
    if (sync_set_up_for_open_vault(*state) && state->poll_task) {
      restart = compute_poll_interval(controller, *state) != state->poll_interval;
    }
  }
  if (restart) restart_poll_task(controller);
}

void on_main_window_focus(Controller& controller, bool focused) {
  bool has_settings = false;
  {
    auto state = controller.state().lock();
    // Stored before any return below, since the polling and relay conditions read it even when
    // this call does nothing more.
    state->main_focused = focused;
    if (controller.services().self_test || !focused) {
      // handled below, outside the lock
    } else if (state->launch_draft || state->decoy_active || !state->vault) {
      return;
    } else {
      has_settings = state->sync_settings.has_value();
    }
  }
  if (!focused) {
    stop_poll_task(controller);
    if (auto& relay = controller.services().relay) relay->disconnect_relay();
    return;
  }
  if (controller.services().self_test || !has_settings) return;
  // Gaining focus counts as activity, and is noted before the restart so that the new task gets
  // the short interval unless the relay is connected. The task sleeps first, hence the separate
  // request for a sync now.
  note_user_activity(controller);
  restart_poll_task(controller);
  (void)request_sync(controller, true, false, true);
}

}  // namespace tarnix::desktop
