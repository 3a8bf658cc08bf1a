/*
 * Runs the S3 setup from the dialog to the first pull. The vault id, settings and secret are
 * copied under the state lock, which is let go before the dialog opens; connect_bucket therefore
 * asks for the vault again by its id. Pending saves are flushed both before the bucket is examined
 * and before it is adopted. Success restarts polling and pulls, while failure sets a status and
 * shows a notice.
 */
#include "desktop/sync_setup/configure_s3.hpp"

#include <optional>

#include "core/vault/unicode_text.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/sync_setup/setup_steps.hpp"

namespace tarnix::desktop {

namespace {

struct SetupStart {
  json::VaultId vault_id;
  std::optional<S3SyncConfig> initial;
  std::optional<SecureString> stored_secret;
};

std::optional<SetupStart> take_setup_start(Controller& controller) {
  auto state = controller.state().lock();
  // Setup needs an open vault and none of the other three conditions; otherwise the flow ends
  // without a message.
  if (!state->vault || state->decoy_active || state->vault_switch_in_progress || state->launch_draft)
    return std::nullopt;
  SetupStart start{state->vault->id, std::nullopt, std::nullopt};
  if (state->sync_settings) {
    start.initial = state->sync_settings->config;
    // Read under the lock, as the settings it belongs to are.
    if (const auto& store = controller.services().secret_store)
      start.stored_secret = store->load_secret(state->sync_settings->vault_id);
  }
  return start;
}

struct ChosenSettings {
  S3SyncConfig config;
  SecureString secret;
};

// The answer's settings with the secret to use: the typed one trimmed, else
// the stored one; none for any other answer or without a secret.
std::optional<ChosenSettings> choose_secret(DialogResponse& answer,
                                            const std::optional<SecureString>& stored) {
  auto* configured = std::get_if<DialogS3Configured>(&answer);
  if (configured == nullptr) return std::nullopt;
  std::optional<ChosenSettings> chosen;
  // "  abc " is used as "abc". Blanks alone count as nothing typed, so the stored secret is used.
  const auto typed = unicode::trim_white_space(configured->typed_secret.view());
  if (!typed.empty()) {
    chosen.emplace(ChosenSettings{configured->config, SecureString(typed)});
  } else if (stored) {
    chosen.emplace(ChosenSettings{configured->config, *stored});
  }
  // Emptied whether or not a secret was chosen, but only after the last use of `typed`, which may
  // still point into it.
  configured->typed_secret = SecureString();
  return chosen;
}

// Steps from the flush to the stored settings; the failure text otherwise.
boost::asio::awaitable<std::expected<void, std::string>> connect_bucket(
    std::shared_ptr<Controller> controller, json::VaultId expected, S3SyncConfig config,
    SecureString secret) {
  if (!co_await flush_saves_before_sync_setup(controller))
    co_return std::unexpected(std::string(kPendingSavesFailed));
  // The user may have changed vaults while the dialog was open, so a vault other than the expected
  // one stops the setup.
  auto vault = copy_expected_vault(*controller, expected);
  if (!vault) co_return std::unexpected(std::string(kActiveVaultChanged));
  // The step gets copies because the adoption below needs the same settings, secret and vault
  // again.
  S3SyncConfig step_config = config;
  SecureString step_secret = secret;
  OpenVaultCopy step_vault = *vault;
  auto step = co_await run_bucket_step(controller, std::move(step_config), std::move(step_secret),
                                       std::move(step_vault));
  if (!step) co_return std::unexpected(std::move(step.error()));
  // Edits may have come in while the bucket was examined, so saves are flushed a second time.
  if (!co_await flush_saves_before_sync_setup(controller))
    co_return std::unexpected(std::string(kPendingSavesFailed));
  auto adopted = co_await adopt_bucket(controller, *vault, *step, std::move(config), secret);
  co_return adopted;
}

}  // namespace

boost::asio::awaitable<void> configure_s3_flow(std::shared_ptr<Controller> controller) {
  auto start = take_setup_start(*controller);
  if (!start) co_return;
  const auto port = controller->services().dialogs;
  if (!port) co_return;
  // The dialog is told only that a secret is stored, not what it is.
  DialogRequest request = ConfigureS3Dialog{start->initial, start->stored_secret.has_value()};
  auto answer = co_await port->request_dialog(std::move(request));
  auto chosen = choose_secret(answer, start->stored_secret);
  // `chosen` has its own copy by now, so this one need not stay in memory during the requests.
  start->stored_secret.reset();
  if (!chosen) co_return;

  set_vault_switch(*controller, true);
  controller->set_status(kCheckingBucket);
  auto connected = co_await connect_bucket(controller, start->vault_id, std::move(chosen->config),
                                           std::move(chosen->secret));
  chosen.reset();
  // Ends the switch for success and failure alike, before the pull or the notice. A return added
  // between the two calls would leave it set.
  set_vault_switch(*controller, false);
  if (connected) {
    note_user_activity(*controller);
    restart_poll_task(*controller);
    co_await pull_after_sync_setup(controller);
    co_return;
  }
  controller->set_status(kCouldNotConnectBucket);
  std::string title(kCouldNotConnectBucket);
  std::string message = std::move(connected.error());
  co_await show_notice_dialog(port, std::move(title), std::move(message), true);
}

}  // namespace tarnix::desktop
