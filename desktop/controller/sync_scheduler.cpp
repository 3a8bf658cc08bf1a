/*
 * Decides when a sync run may start and what follows its end. Requests go through request_sync,
 * which under the main lock either marks a run as active and spawns run_sync_task, or folds the
 * request into one pending slot. finish_sync_run clears that mark and replays the slot. The timer
 * after a save is one stored task handle that the next save replaces. invalidate_sync_generation
 * drops timer and slot and moves on the generation that an active run was given at its start.
 */
#include "desktop/controller/sync_scheduler.hpp"

#include "desktop/controller/sync_hooks.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/controller/sync_run.hpp"
#include "desktop/controller/ui_state.hpp"
#include "platform/runtime/sleep.hpp"

namespace tarnix::desktop {

platform::Clock& controller_clock(Controller& controller) {
  if (auto& clock = controller.services().clock) return *clock;
  return *platform::system_clock();
}

std::optional<platform::TaskHandle> request_sync(Controller& controller, bool foreground, bool block_editing,
                                                 bool background) {
  std::uint64_t generation = 0;
  // A foreground request marked background stays silent unless it blocks editing: (true, false,
  // true) shows nothing, (true, true, true) shows the text.
  const bool shows_syncing = foreground && (block_editing || !background);
  {
    auto state = controller.state().lock();
    if (state->decoy_active || !state->sync_settings || state->closing) return std::nullopt;
    if (state->sync_running.running) {
      auto& pending = state->pending_sync_request;
      if (!pending) {
        pending = PendingSyncRequest{foreground, background};
      } else {
        // The merged run is foreground if either request was. A visible request clears the
        // background mark, while a quiet one leaves it alone: pending {true, true} joined by
        // (true, false) becomes {true, false}. block_editing is not kept in the slot.
        pending->foreground = pending->foreground || foreground;
        pending->background = pending->background && (background || !foreground);
      }
      return std::nullopt;
    }
    // Set under the same lock as the check above, so two callers cannot both start a run.
    state->sync_running.running = true;
    state->sync_running.block_editing = foreground && block_editing;
    state->sync_running.background = foreground && background && !block_editing;
    // The baseline for finish_sync_run. When the syncing text is about to be shown, that text is
    // the baseline, so showing it does not itself count as a change.
    state->sync_running.status_at_start =
        shows_syncing ? std::optional<std::string>(kSyncingNotesText) : state->last_status;
    generation = state->sync_generation;
  }
  // Called after the block has released the main lock, which publish_ui_state takes again.
  publish_ui_state(controller);
  if (shows_syncing) controller.set_status(kSyncingNotesText);
  return controller.spawn_controller_task(
      run_sync_task(controller.shared_from_this(), foreground, block_editing, background, generation));
}

void finish_sync_run(Controller& controller) {
  std::optional<PendingSyncRequest> pending;
  bool status_changed = false;
  {
    auto state = controller.state().lock();
    // Must be worked out before the next line resets sync_running, which holds the baseline.
    status_changed = state->sync_running.running && state->sync_running.status_at_start != state->last_status;
    state->sync_running = SyncRunningState{};
    // A page that starts after the run (a reload with the pulled notes) is not
    // syncing: left set, it would show the sync and block editing until the
    // next run ends.
    state->initial_syncing = false;
    pending = state->pending_sync_request;
    state->pending_sync_request.reset();
  }
  // The running flag is already cleared, so this can start a run instead of refilling the slot.
  // The decoy, settings and closing checks apply afresh.
  if (pending) (void)request_sync(controller, pending->foreground, false, pending->background);
  publish_ui_state(controller);
  if (status_changed && controller.services().dialogs)
    controller.services().dialogs->refresh_settings_window();
  ensure_media_upload_worker(controller);
}

void schedule_sync_after_save(Controller& controller) {
  std::optional<platform::TaskHandle> previous;
  {
    auto state = controller.state().lock();
    if (state->decoy_active || !state->sync_settings || state->closing) return;
    previous = std::move(state->sync_after_save_task);
    state->sync_after_save_task.reset();
  }
  // Each save restarts the wait: saves at 0 s and 0.6 s give one request at about 1.6 s.
  if (previous) previous->abort();
  previous.reset();
  note_user_activity(controller);
  auto handle = controller.spawn_controller_task(run_sync_after_save_timer(controller.shared_from_this()));
  // Declared outside the block so that a handle stored by another call in between is destroyed
  // after the lock is released.
  std::optional<platform::TaskHandle> replaced;
  {
    auto state = controller.state().lock();
    replaced = std::move(state->sync_after_save_task);  // dropped, not aborted
    state->sync_after_save_task = std::move(handle);
  }
}

boost::asio::awaitable<void> run_sync_after_save_timer(std::shared_ptr<Controller> controller) {
  co_await platform::sleep_for(controller_clock(*controller), kSyncAfterSaveDelay);
  (void)request_sync(*controller, false, false, false);
}

boost::asio::awaitable<void> start_manual_sync(std::shared_ptr<Controller> controller) {
  if (controller->is_decoy_active()) co_return;
  note_user_activity(*controller);
  // Starts as No, so without a UI port no run is requested.
  auto reply = EditorReply::No;
  if (auto ui = controller->services().ui) reply = co_await ui->ask_editor_reload_reply();
  // A page that did not answer is not editing: the run asks it again before
  // it blocks editing, and before it shows pulled notes.
  if (reply != EditorReply::No) {
    (void)request_sync(*controller, true, false, false);
  } else {
    controller->set_status(kFinishEditingText);
  }
}

boost::asio::awaitable<void> wait_for_sync_idle(std::shared_ptr<Controller> controller) {
  auto& clock = controller_clock(*controller);
  // The lock is a temporary of the condition and is gone before the sleep, so the run can take it
  // to clear the flag.
  while (controller->state().lock()->sync_running.running) {
    co_await platform::sleep_for(clock, kSyncIdleCheckInterval);
  }
}

// An active run is not aborted here: its running flag stays set until finish_sync_run, and its
// later writes are refused by their generation check.
void invalidate_sync_generation(Controller& controller) {
  stop_poll_task(controller);
  std::optional<platform::TaskHandle> timer;
  {
    auto state = controller.state().lock();
    timer = std::move(state->sync_after_save_task);
    state->sync_after_save_task.reset();
    state->pending_sync_request.reset();
    ++state->sync_generation;
  }
  if (timer) timer->abort();
}

}  // namespace tarnix::desktop
