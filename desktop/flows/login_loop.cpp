/*
 * Shows the login dialog until a vault is opened, the user leaves or an error ends the login. Each
 * round loads the unlock configuration, decides whether to offer the device's local unlock, and
 * sends the answer to the recovery pass, the local unlock pass or the PIN hand-over slot. A pass
 * returns nothing to have the dialog shown again, or an outcome that ends the loop. The slot is
 * shared through the controller and is cleared around the whole loop.
 */
#include "desktop/flows/login_loop.hpp"

#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/dialog_port.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/pin_attempts.hpp"
#include "desktop/flows/unlock_config_store.hpp"
#include "desktop/flows/unlocked_vault.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {
namespace {

// Empties the PIN hand-over slot on the way in and on every way out of the
// login phase, including a drop while a dialog is open.
class PromptSlotScope {
 public:
  explicit PromptSlotScope(std::shared_ptr<Controller> controller) : controller_(std::move(controller)) {
    clear_prompt_slot(*controller_);
  }
  // Not copyable, since the end of a copy would empty the slot while the login is still running.
  PromptSlotScope(const PromptSlotScope&) = delete;
  PromptSlotScope& operator=(const PromptSlotScope&) = delete;
  ~PromptSlotScope() { clear_prompt_slot(*controller_); }

 private:
  // Shared ownership keeps the controller alive until the destructor has cleared the slot.
  std::shared_ptr<Controller> controller_;
};

struct LocalTarget {
  VaultId vault_id;
  bool decoy = false;
};

// The vault the device's local unlock may open now, if any.
std::optional<LocalTarget> local_unlock_target(Controller& controller, const UnlockConfig& config) {
  const auto& local_unlock = controller.services().local_unlock;
  // Availability is asked before the configuration is looked at, so without a usable local unlock
  // no key or file lookup is made.
  if (!local_unlock || !local_unlock->check_local_unlock_available()) return std::nullopt;
  std::optional<LocalTarget> target;
  // A target set to the decoy without a decoy entry yields nothing, as does any other setting.
  if (config.biometric_target == BiometricTarget::Main) {
    target = LocalTarget{config.main.vault_id, false};
  } else if (config.biometric_target == BiometricTarget::Decoy && config.decoy) {
    target = LocalTarget{config.decoy->vault_id, true};
  }
  // The key is looked up for this very vault id; a key stored for another vault makes no offer.
  if (!target || !local_unlock->has_local_unlock_key(target->vault_id)) return std::nullopt;
  // Only the decoy's file is checked here. For the main vault the login loop was already handed a
  // document.
  if (target->decoy) {
    // Any failure of the lookup counts as absent here: no offer, nothing written.
    auto exists =
        file_exists(controller.flow_slots().files, vault_file_path(controller.services().data_dir, true));
    if (!exists || !*exists) return std::nullopt;
  }
  return target;
}

// Nothing: the login dialog again. Otherwise the loop ends with the outcome.
using PassResult = std::optional<UnlockOutcome>;

boost::asio::awaitable<PassResult> recovery_pass(std::shared_ptr<Controller> controller,
                                                 const NotebookVault& vault) {
  auto entry = co_await prompt_recovery_unlock(controller, vault, std::string(kLoginRecoveryTitle),
                                               std::string(kLoginRecoverySubtitle), "Unlock", std::nullopt);
  // A cancelled prompt and a wrong phrase look the same here, and both lead back to the login
  // dialog.
  if (!entry) co_return std::nullopt;
  auto payload = open_vault_payload(vault, entry->key);
  // The entry has already passed its check, so a payload that does not open now is a vault problem
  // that another try would not cure: the loop ends with the text.
  if (!payload)
    co_return UnlockOutcome(
        std::unexpected(std::string(kCouldNotUnlockVault) + core_error_text(payload.error())));
  if (auto checked = check_vault_payload(*payload); !checked)
    co_return UnlockOutcome(std::unexpected(checked.error()));
  // The failed tries are forgotten only after the payload has been opened and checked, not merely
  // because a key was found.
  reset_pin_attempts(*controller);
  co_return UnlockOutcome(UnlockedVault{std::move(*payload), vault, std::move(entry->key), false});
}

boost::asio::awaitable<PassResult> local_unlock_pass(std::shared_ptr<Controller> controller,
                                                     LocalTarget target) {
  const auto& services = controller->services();
  auto port = services.dialogs;
  // The key release runs on the blocking pool, so waiting for the device's prompt does not hold up
  // the coroutine's thread.
  auto job = make_release_job(services.local_unlock, target.vault_id);
  auto released = co_await platform::run_blocking(*services.blocking, std::move(job));
  if (!released) {
    co_await show_notice_dialog(port, "Unlock error", std::string(kBlockingTaskEnded), true);
    co_return std::nullopt;
  }
  if (!*released) {
    const platform::PlatformError& error = released->error();
    // The user dismissed the device prompt on purpose, so the login dialog returns without an
    // error notice.
    if (error.kind() == platform::PlatformError::Kind::Canceled) co_return std::nullopt;
    co_await show_notice_dialog(port, "Could not unlock with biometrics", local_unlock_error_text(error),
                                true);
    co_return std::nullopt;
  }
  VaultKey key = std::move(**released);
  // The file is read after the release, from the path of the chosen role, because the target
  // carries no document, only an id and a role.
  auto document =
      read_vault_with(controller->flow_slots().files, vault_file_path(services.data_dir, target.decoy));
  // The file may have changed since the offer was made. The released key belongs to the target id,
  // so a document with another id is refused before decryption is tried.
  if (!document || document->id != target.vault_id) {
    co_await show_notice_dialog(
        port, "Could not unlock vault",
        "Vault file did not match biometric unlock key. Enter your PIN or recovery phrase.", true);
    co_return std::nullopt;
  }
  auto payload = open_vault_payload(*document, key);
  // Unlike in the recovery pass, a payload that does not open or fails its check returns to the
  // dialog, where the PIN and the recovery phrase remain as other ways in.
  if (!payload || !check_vault_payload(*payload)) {
    co_await show_notice_dialog(
        port, "Could not unlock vault",
        "Biometric unlock key could not decrypt this vault. Enter your PIN or recovery phrase.", true);
    co_return std::nullopt;
  }
  reset_pin_attempts(*controller);
  co_return UnlockOutcome(
      UnlockedVault{std::move(*payload), std::move(*document), std::move(key), target.decoy});
}

}  // namespace

boost::asio::awaitable<UnlockOutcome> run_login_loop(std::shared_ptr<Controller> controller,
                                                     NotebookVault vault) {
  // Constructed before the first dialog, so a vault left in the slot earlier cannot be taken as
  // the result of this login.
  PromptSlotScope slot(controller);
  auto port = controller->services().dialogs;
  // Without a port nobody can be asked, and the outcome is the same as a cancelled login.
  if (!port) co_return std::nullopt;
  for (;;) {
    // Loaded anew in each round, so that the offer follows changes made while a dialog was open.
    auto loaded = load_unlock_config(*controller, vault.id);
    std::optional<LocalTarget> target = local_unlock_target(*controller, loaded.config);
    DialogRequest request(LoginDialog{target.has_value(), false});
    auto answer = co_await port->request_dialog(std::move(request));
    const auto* choice = std::get_if<DialogChoice>(&answer);
    // An answer that is not a choice counts as cancelling, which is a successful outcome without a
    // vault and not an error.
    if (!choice) co_return std::nullopt;
    PassResult pass;
    if (choice->action == "recovery") {
      pass = co_await recovery_pass(controller, vault);
    } else if (choice->action == "biometric") {
      // If no local unlock was offered in this round, the answer does nothing and the dialog comes
      // up again.
      if (target) pass = co_await local_unlock_pass(controller, *target);
    } else if (choice->action == "pin_verified") {
      // The answer alone opens nothing: the unlocked vault must be waiting in the slot. If the
      // slot is empty, the loop goes round again.
      if (auto opened = take_prompt_slot(*controller)) pass = UnlockOutcome(std::move(*opened));
    } else {
      co_return std::nullopt;
    }
    // Tests only whether the pass ended the login. An outcome that holds an error text is also set
    // and is returned from here.
    if (pass) co_return std::move(*pass);
  }
}

}  // namespace tarnix::desktop
