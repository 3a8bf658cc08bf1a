#include "desktop/shell/close_flow.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "desktop/controller/save_failure.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "platform/runtime/clock.hpp"

namespace tarnix::desktop {

namespace fw = tarnix::framework;

boost::asio::awaitable<CloseDecision> prepare_close(std::shared_ptr<Controller> controller,
                                                    CloseWaitHooks hooks) {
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
    if (library_opening) co_return CloseDecision::QuitAnywayWhileOpening;
    if (!services.ui) co_return CloseDecision::CloseNow;
    auto draft = co_await services.ui->fetch_editor_draft_note();
    // A page that does not answer may still hold typed text.
    if (!draft) co_return CloseDecision::QuitAnywayDraftUnread;
    co_return *draft ? CloseDecision::ConfirmDiscardDraft : CloseDecision::CloseNow;
  }
  // The close or lock flow that holds the flag may wait on the page or on a
  // vault write that does not end.
  if (already_closing) co_return CloseDecision::QuitAnywayWhileSaving;
  if (hooks.begin) hooks.begin();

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
  // Edits the page handed over were queued all the same: a request called
  // off only stops waiting for them.
  if (hooks.still_wanted && !hooks.still_wanted()) co_return CloseDecision::CalledOff;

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
  // A "Quit anyway?" answer and the flow it was asked beside may both get here.
  if (context.state && context.state->quit_started.exchange(true)) return;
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

// The waiting close request, called off; false when none waits (it has its
// decision already, or the lock flow holds the closing flag).
bool call_off_waiting_close(DesktopState& state) {
  std::lock_guard hold(state.close_wait_mutex);
  auto wait = std::exchange(state.close_wait, nullptr);
  if (!wait) return false;
  wait->called_off = true;
  return true;
}

bool close_wait_called_off(DesktopState& state, const CloseWait& wait) {
  std::lock_guard hold(state.close_wait_mutex);
  return wait.called_off;
}

CloseWaitHooks close_wait_hooks(const std::shared_ptr<DesktopState>& state,
                                const std::shared_ptr<CloseWait>& wait) {
  CloseWaitHooks hooks;
  hooks.begin = [state, wait] {
    std::lock_guard hold(state->close_wait_mutex);
    state->close_wait = wait;
  };
  // Leaves the registry under the same lock a Cancel takes: either the Cancel
  // calls the request off before this, or it finds none waiting.
  hooks.still_wanted = [state, wait] {
    std::lock_guard hold(state->close_wait_mutex);
    if (state->close_wait == wait) state->close_wait = nullptr;
    return !wait->called_off;
  };
  return hooks;
}

}  // namespace

void quit_or_keep_editing(const CloseContext& context, bool confirmed) {
  if (confirmed) {
    run_quit_sequence(context);
    return;
  }
  // Called off under the lock, so the request leaves the closing state to
  // this task; the write it waited on ends in the background.
  auto controller = context.state->controller;
  if (controller && call_off_waiting_close(*context.state))
    (void)controller->spawn_controller_task(run_cancel_close_task(controller));
}

namespace {

struct QuitQuestion {
  std::string_view message;
  std::string detail;
  fw::MessageKind kind;
  std::string_view ok_label;
  std::string_view cancel_label;
  void (*handler)(const CloseContext&, bool);
};

// Cancel is the default of each: Enter or space pressed while the box
// appears (it may come seconds after the request, while the user types)
// keeps everything.
std::optional<QuitQuestion> quit_question_for(CloseDecision decision) {
  switch (decision) {
    case CloseDecision::ConfirmDiscardDraft:
      return QuitQuestion{kDiscardDraftQuestion, {},       fw::MessageKind::Warning,
                          "Discard & Close",     "Cancel", finish_quit_after_confirm};
    case CloseDecision::ConfirmCloseUnsaved:
      return QuitQuestion{kCloseUnsavedQuestion, {}, fw::MessageKind::Error, "Close Anyway", "Keep Editing",
                          confirm_quit_or_resume};
    case CloseDecision::QuitAnywayDraftUnread:
      return QuitQuestion{kQuitAnywayQuestion,
                          std::string(kDraftUnreadDetail),
                          fw::MessageKind::Warning,
                          "Quit",
                          "Cancel",
                          finish_quit_after_confirm};
    case CloseDecision::QuitAnywayWhileOpening:
      return QuitQuestion{
          kQuitAnywayQuestion,      std::string(kOpeningDetail), fw::MessageKind::Warning, "Quit", "Cancel",
          finish_quit_after_confirm};
    case CloseDecision::QuitAnywayWhileSaving:
      return QuitQuestion{
          kQuitAnywayQuestion, std::string(kSavingDetail), fw::MessageKind::Warning, "Quit", "Cancel",
          quit_or_keep_editing};
    case CloseDecision::CloseNow:
    case CloseDecision::CalledOff:
      break;
  }
  return std::nullopt;
}

// A vault that is full is why the edits are not saved, whatever the flow was
// waiting on: the question says so, and what keeps them, instead of the
// flow's own words ("still being saved" while nothing can be).
QuitQuestion with_reason(QuitQuestion question, CloseDecision decision, Controller* controller) {
  if (!controller) return question;
  if (decision != CloseDecision::QuitAnywayWhileSaving && decision != CloseDecision::ConfirmCloseUnsaved)
    return question;
  if (const std::uint64_t refused = refused_vault_size(*controller); refused > 0)
    question.detail = vault_full_quit_detail(refused, controller->services().vault_write_limit);
  return question;
}

// One question at a time: a request made while one is open (a second Ctrl+Q,
// or a flow that ends behind "Quit anyway?") adds none, the open one already
// offers the way out, and cancelling it leaves the window usable. A flow whose
// edits could not be saved has left the closing state before it asks, so the
// page stays editable whichever answer the open question gets.
void ask(const CloseContext& context, const QuitQuestion& question) {
  if (context.state->quit_question_open.exchange(true)) return;
  fw::MessageDialogOptions options;
  options.title = "Tarnixleaf";
  options.message = std::string(question.message);
  options.detail = std::string(question.detail);
  options.kind = question.kind;
  options.ok_label = std::string(question.ok_label);
  options.cancel_label = std::string(question.cancel_label);
  options.parent_label = "main";
  context.app->message(std::move(options), [context, handler = question.handler](bool ok) {
    context.state->quit_question_open.store(false);
    handler(context, ok);
  });
}

}  // namespace

namespace {

// While the flow waits on the page or on a vault write, "Quit anyway?" is
// asked once the wait passes kCloseQuestionDelay, as for a second request
// made meanwhile: a long write never leaves a close request unanswered. Its
// Cancel calls the flow off; its Quit ends the run.
class AskWhileWaiting {
 public:
  AskWhileWaiting(const CloseContext& context, std::shared_ptr<CloseWait> wait) {
    const auto& controller = context.state->controller;
    if (controller->state().lock()->launch_draft) return;  // the draft has questions of its own
    clock_ = controller->services().clock ? controller->services().clock : platform::system_clock();
    timer_ = clock_->call_after(kCloseQuestionDelay, [context, waiting = waiting_, wait = std::move(wait)] {
      std::lock_guard hold(waiting->mutex);
      if (waiting->decided || context.close_confirmed->load()) return;
      // Already called off by Cancel on a second request's question.
      if (close_wait_called_off(*context.state, *wait)) return;
      ask(context, with_reason(*quit_question_for(CloseDecision::QuitAnywayWhileSaving),
                               CloseDecision::QuitAnywayWhileSaving, context.state->controller.get()));
    });
  }
  AskWhileWaiting(const AskWhileWaiting&) = delete;
  AskWhileWaiting& operator=(const AskWhileWaiting&) = delete;
  // The flow has its decision: a question not asked yet is no longer asked.
  ~AskWhileWaiting() {
    {
      std::lock_guard hold(waiting_->mutex);
      waiting_->decided = true;
    }
    if (timer_) clock_->cancel_timer(*timer_);
  }

 private:
  struct Waiting {
    std::mutex mutex;
    bool decided = false;
  };
  std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
  std::shared_ptr<platform::Clock> clock_;
  std::optional<platform::Clock::TimerId> timer_;
};

}  // namespace

boost::asio::awaitable<void> run_close_request(CloseContext context) {
  if (!context.state || !context.state->controller) {
    run_quit_sequence(context);
    co_return;
  }
  auto wait = std::make_shared<CloseWait>();
  std::optional<AskWhileWaiting> asking(std::in_place, context, wait);
  const CloseDecision decision =
      co_await prepare_close(context.state->controller, close_wait_hooks(context.state, wait));
  asking.reset();
  // The user kept editing, or quit, through a question asked while this flow waited.
  if (decision == CloseDecision::CalledOff || context.close_confirmed->load()) co_return;
  if (decision == CloseDecision::CloseNow) {
    run_quit_sequence(context);
  } else if (auto question = quit_question_for(decision)) {
    ask(context, with_reason(std::move(*question), decision, context.state->controller.get()));
  }
}

}  // namespace tarnix::desktop
