#include "desktop/shell/close_flow.hpp"

#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/controller/vault_lifecycle.hpp"

namespace tarnix::desktop {

namespace fw = tarnix::framework;

boost::asio::awaitable<CloseDecision> prepare_close(std::shared_ptr<Controller> controller) {
  const auto& services = controller->services();
  if (services.clipboard) services.clipboard->clear_clipboard_now();

  bool launch_draft = false;
  bool library_opening = false;
  bool already_closing = false;
  {
    auto state = controller->state().lock();
    launch_draft = state->launch_draft;
    library_opening = state->open_library_running;
    if (!launch_draft) {
      already_closing = state->closing;
      if (!already_closing) state->closing = true;
    }
  }

  if (launch_draft) {
    // No vault to save into: only a draft in the page could be lost.
    if (library_opening) co_return CloseDecision::KeepOpen;
    if (!services.ui) co_return CloseDecision::CloseNow;
    auto draft = co_await services.ui->fetch_editor_draft_note();
    co_return draft ? CloseDecision::ConfirmDiscardDraft : CloseDecision::CloseNow;
  }
  if (already_closing) co_return CloseDecision::KeepOpen;

  publish_ui_state(*controller);
  bool saved = false;
  if (services.ui) {
    services.ui->send_set_closing(true);
    PendingEditsAnswer pending = co_await services.ui->fetch_editor_pending_edits();
    if (!pending) {
      controller->set_status(kCouldNotReadLatestEdits);
    } else {
      if (pending->has_value()) enqueue_save(*controller, std::move(**pending), SaveKind::full_snapshot);
      saved = co_await flush_pending_saves(controller, true);
    }
  } else {
    saved = co_await flush_pending_saves(controller, true);
  }

  if (saved) {
    if (services.dialogs) services.dialogs->close_settings_window();
    co_return CloseDecision::CloseNow;
  }
  {
    auto state = controller->state().lock();
    state->closing = false;
  }
  if (services.ui) services.ui->send_set_closing(false);
  publish_ui_state(*controller);
  co_return CloseDecision::ConfirmCloseUnsaved;
}

void run_quit_sequence(const CloseContext& context) {
  cancel_all_dialogs(*context.state);
  finish_sensitive_display(*context.state, false);
  if (context.state->controller) shutdown_controller(*context.state->controller);
  context.close_confirmed->store(true);
  (void)context.app->window_do("main", fw::WindowOp::Destroy);
}

void finish_quit_after_confirm(const CloseContext& context, bool confirmed) {
  if (confirmed) run_quit_sequence(context);
}

void confirm_quit_or_resume(const CloseContext& context, bool confirmed) {
  if (confirmed) {
    run_quit_sequence(context);
    return;
  }
  auto controller = context.state->controller;
  if (controller) (void)controller->spawn_controller_task(run_cancel_close_task(controller));
}

boost::asio::awaitable<void> run_cancel_close_task(std::shared_ptr<Controller> controller) {
  cancel_close(*controller);
  co_return;
}

namespace {

void ask(const CloseContext& context, std::string_view message, fw::MessageKind kind, std::string ok_label,
         std::string cancel_label, void (*handler)(const CloseContext&, bool)) {
  fw::MessageDialogOptions options;
  options.title = "Tarnixleaf";
  options.message = std::string(message);
  options.kind = kind;
  options.ok_label = std::move(ok_label);
  options.cancel_label = std::move(cancel_label);
  options.parent_label = "main";
  context.app->message(std::move(options), [context, handler](bool ok) { handler(context, ok); });
}

}  // namespace

boost::asio::awaitable<void> run_close_request(CloseContext context) {
  if (!context.state || !context.state->controller) {
    run_quit_sequence(context);
    co_return;
  }
  const CloseDecision decision = co_await prepare_close(context.state->controller);
  switch (decision) {
    case CloseDecision::CloseNow:
      run_quit_sequence(context);
      break;
    case CloseDecision::ConfirmDiscardDraft:
      ask(context, kDiscardDraftQuestion, fw::MessageKind::Warning, "Discard & Close", "Cancel",
          finish_quit_after_confirm);
      break;
    case CloseDecision::ConfirmCloseUnsaved:
      ask(context, kCloseUnsavedQuestion, fw::MessageKind::Error, "Close Anyway", "Keep Editing",
          confirm_quit_or_resume);
      break;
    case CloseDecision::KeepOpen:
      break;
  }
}

}  // namespace tarnix::desktop
