#include "desktop/shell/lock_flow.hpp"

#include "desktop/controller/save_failure.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/ui_state.hpp"

namespace tarnix::desktop {

boost::asio::awaitable<LockOutcome> run_lock_vault(std::shared_ptr<Controller> controller,
                                                   ShellFlowHooks hooks) {
  {
    auto state = controller->state().lock();
    if (state->launch_draft || state->closing || state->vault_switch_in_progress ||
        state->sensitive_display_open || !state->vault) {
      co_return LockOutcome::NotStarted;
    }
  }
  const auto& services = controller->services();
  if (services.dialogs) {
    services.dialogs->close_settings_window();
    services.dialogs->cancel_sensitive_display();
  }
  if (services.clipboard) services.clipboard->clear_clipboard_now();
  controller->stop_pairing_camera();

  controller->state().lock()->closing = true;
  publish_ui_state(*controller);

  bool saved = false;
  if (services.ui) {
    services.ui->send_set_closing(true);
    PendingEditsAnswer pending = co_await services.ui->fetch_editor_pending_edits();
    // An unreadable answer counts as not saved, as when closing: locking would
    // reload the page and lose the typing it never delivered.
    if (pending) {
      if (pending->has_value()) enqueue_save(*controller, std::move(**pending), SaveKind::full_snapshot);
      saved = co_await flush_pending_saves(controller, true);
    }
  } else {
    saved = co_await flush_pending_saves(controller, true);
  }

  if (!saved) {
    controller->state().lock()->closing = false;
    if (services.ui) services.ui->send_set_closing(false);
    publish_ui_state(*controller);
    if (hooks.await_notice_dialog) {
      // Trying again cannot help a vault that is full: the notice says what
      // will. Made into a named local first: GCC 12 destroys a temporary made
      // by a conditional inside a co_await's arguments twice.
      const std::uint64_t refused = refused_vault_size(*controller);
      std::string message = std::string(kCouldNotLockMessage);
      if (refused > 0) message = vault_full_lock_message(refused, services.vault_write_limit);
      co_await hooks.await_notice_dialog(controller, std::string(kCouldNotLockTitle), std::move(message),
                                         true);
    }
    co_return LockOutcome::NotSaved;
  }

  // The poll first, so that nothing rejoins the relay; then the room is left
  // (its key zeroed), the vault state cleared under one hold of the lock, the
  // prompts of the vault flows emptied and media work stopped.
  const FlowHooks& flow = controller->flow_slots().hooks;
  if (flow.stop_poll_task) flow.stop_poll_task(*controller);
  if (flow.disconnect_relay) flow.disconnect_relay(*controller);
  lock_vault_state(*controller);
  controller->clear_vault_prompts();
  controller->stop_pairing_camera();
  if (flow.reset_media_state) flow.reset_media_state(*controller);
  if (services.ui) services.ui->send_set_closing(false);
  publish_ui_state(*controller);
  if (services.ui) services.ui->reload_editor();
  co_return LockOutcome::Locked;
}

}  // namespace tarnix::desktop
