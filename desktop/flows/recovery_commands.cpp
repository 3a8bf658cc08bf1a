/*
 * Runs the two recovery actions on the open main vault. Both first copy the vault and its key
 * under the state lock, then work on that copy, so no state lock is held while a dialog or the
 * blocking pool is awaited. Verifying prompts for the entry, and if the vault has no sealed copy
 * it flushes pending saves and writes one. Revealing marks the display as open, asks for the
 * owner, and then decrypts the stored phrase for the dialog port. That mark lives in the shared
 * state and is published to the UI when it is set and when it is cleared.
 */
#include "desktop/flows/recovery_commands.hpp"

#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/recovery_session.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

namespace {

struct OpenCopy {
  NotebookVault vault;
  VaultKey key;
  VaultTicket ticket;
};

// The open main vault with its key, unless the draft is up, a close runs or
// the decoy vault is open.
std::optional<OpenCopy> copy_open_main(ControllerState& state) {
  // The caller holds the state lock, so these flags and the vault copied below belong to the same
  // moment.
  if (state.decoy_active || state.launch_draft || state.closing) return std::nullopt;
  auto ticket = state.open_ticket();
  if (!ticket) return std::nullopt;
  return OpenCopy{*state.vault, *state.vault_key, *ticket};
}

// Blocking. Flushes nothing itself: the caller has flushed the queue.
bool store_backup_job(Controller& controller, const VaultId& id, const SecureString& input,
                      const VaultKey& key) {
  // The ticket is taken afresh because the vault may have been closed or switched while the
  // recovery dialog was up. Only an open main vault with the id that was verified qualifies;
  // otherwise nothing is stored.
  std::optional<VaultTicket> ticket;
  {
    auto state = controller.state().lock();
    auto open = state->open_ticket();
    if (open && !open->decoy && open->vault_id == id) ticket = open;
  }
  if (!ticket) return false;
  return store_recovery_backup(controller, *ticket, input, key);
}

// Clears the display flag on every way out of the reveal, a dropped task included.
class SensitiveDisplayFlag {
 public:
  explicit SensitiveDisplayFlag(std::shared_ptr<Controller> controller)
      : controller_(std::move(controller)) {}
  // Not copyable, since a destroyed copy would clear the flag while the reveal is still running.
  SensitiveDisplayFlag(const SensitiveDisplayFlag&) = delete;
  SensitiveDisplayFlag& operator=(const SensitiveDisplayFlag&) = delete;
  ~SensitiveDisplayFlag() {
    // The temporary state lock ends with this statement, so publish_ui_state runs without it.
    controller_->state().lock()->sensitive_display_open = false;
    publish_ui_state(*controller_);
  }

 private:
  std::shared_ptr<Controller> controller_;
};

struct RevealedRecovery {
  std::optional<std::vector<SecureString>> words;
  std::optional<SecureString> legacy;
};

// The 12 words, else the legacy code; neither without a backup that opens.
RevealedRecovery revealed_recovery(const NotebookVault& vault, const VaultKey& key) {
  RevealedRecovery out;
  // Both layers are tested: the call may fail, or succeed with no words stored. Either way the
  // legacy text is tried next.
  if (auto words = reveal_recovery_words(vault, key); words && *words) {
    out.words = std::move(**words);
  } else if (auto text = reveal_recovery_text(vault, key); text && *text) {
    out.legacy = std::move(**text);
  }
  return out;
}

}  // namespace

boost::asio::awaitable<void> run_verify_recovery(std::shared_ptr<Controller> controller) {
  std::optional<OpenCopy> open;
  {
    auto state = controller->state().lock();
    open = copy_open_main(*state);
  }
  if (!open) co_return;
  // Passing the open key makes the prompt accept only an entry that yields this very key, not
  // merely one that parses.
  auto entered = co_await prompt_recovery_unlock(controller, open->vault, std::string(kVerifyRecoveryTitle),
                                                 std::string(kVerifyRecoverySubtitle), "Verify", open->key);
  if (!entered) co_return;

  bool stored = false;
  if (!open->vault.sealed_recovery) {
    // Queued saves go to disk before the backup is added to the vault file. If the flush fails the
    // backup is skipped, but the user still learns that the entry matched.
    if (co_await flush_pending_saves(controller, true)) {
      auto job = [controller, id = open->vault.id, input = entered->entry, key = entered->key] {
        return store_backup_job(*controller, id, input, key);
      };
      auto done = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
      // True only if the pool finished the task and the write succeeded; otherwise the notice
      // makes no claim that the key can now be viewed.
      stored = done && *done;
    }
  }
  co_await show_notice_dialog(controller->services().dialogs, std::string(kRecoveryMatchesTitle),
                              std::string(stored ? kRecoveryBackupStored : kRecoveryUnlocksVault), false);
}

boost::asio::awaitable<void> run_reveal_recovery(std::shared_ptr<Controller> controller) {
  std::optional<OpenCopy> open;
  {
    auto state = controller->state().lock();
    // Testing and setting the flag under one lock means that of two simultaneous requests only one
    // gets through.
    if (!state->sensitive_display_open) open = copy_open_main(*state);
    if (open) state->sensitive_display_open = true;
  }
  if (!open) co_return;
  // Must be created only after this call has set the flag itself; on the early return above, it
  // would clear the mark of another reveal.
  SensitiveDisplayFlag flag(controller);
  publish_ui_state(*controller);

  auto owner = controller->services().owner_authenticator;
  auto check = [owner]() -> platform::PlatformStatus {
    // A missing authenticator counts as a failed check, so the phrase is not shown.
    if (!owner) return std::unexpected(platform::PlatformError::unavailable("Owner check is unavailable."));
    return owner->authenticate_owner(kRevealReason);
  };
  auto outcome = co_await platform::run_blocking(*controller->services().blocking, std::move(check));
  auto dialogs = controller->services().dialogs;
  if (!outcome) {
    co_await show_notice_dialog(dialogs, std::string(kAuthenticationErrorTitle),
                                std::string(kBlockingTaskEnded), true);
    co_return;
  }
  if (!*outcome) {
    // Cancelling the owner check is the user's own choice and ends silently; other errors get a
    // notice.
    if (outcome->error().kind() == platform::PlatformError::Kind::Canceled) co_return;
    co_await show_notice_dialog(dialogs, std::string(kCouldNotAuthenticateReveal),
                                platform::display_platform_error(outcome->error()), true);
    co_return;
  }

  // Decryption waits until the owner check has passed.
  RevealedRecovery shown = revealed_recovery(open->vault, open->key);
  if ((!shown.words && !shown.legacy) || !dialogs) co_return;
  std::string fingerprint = vault_fingerprint(open->vault, open->key);
  co_await dialogs->show_reveal_recovery(std::move(shown.words), std::move(shown.legacy),
                                         std::move(fingerprint));
}

}  // namespace tarnix::desktop
