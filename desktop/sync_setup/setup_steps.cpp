/*
 * Carries a bucket set-up from the last editor saves to the first pull. The open vault is copied,
 * the bucket is examined on the blocking pool with that copy, and the outcome is then adopted
 * against a fresh copy, because the vault may change or close while the pool works. A failed step
 * ends the sequence with display text and does not undo the steps before it. The state lock is
 * held only for short copies and flag changes, not across an await.
 */
#include "desktop/sync_setup/setup_steps.hpp"

#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/flow_support.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/sync_setup/sync_config_apply.hpp"
#include "platform/base/paths.hpp"
#include "platform/net/http_s3_transport.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

// Saves queued with no worker running are a failed write's batch put back:
// the set-up stops rather than retry them behind the user's back.
boost::asio::awaitable<bool> flush_saves_before_sync_setup(std::shared_ptr<Controller> controller) {
  co_return co_await flush_pending_saves(std::move(controller), false);
}

boost::asio::awaitable<void> pull_after_sync_setup(std::shared_ptr<Controller> controller) {
  if (controller->is_decoy_active()) co_return;
  note_user_activity(*controller);
  auto reply = EditorReply::No;
  if (const auto& ui = controller->services().ui) reply = co_await ui->ask_editor_reload_reply();
  // A page that did not answer said nothing of editing: the run asks it
  // again before it blocks editing, and says so when it still gets no answer.
  if (reply == EditorReply::No) {
    // Also reached without a ui service, because the reply starts as No; no pull is requested
    // then.
    controller->set_status(kFinishEditingText);
    co_return;
  }
  (void)request_sync(*controller, true, false, false);
}

void set_vault_switch(Controller& controller, bool on) {
  // The lock is a temporary that ends with this statement, so publishing runs without it.
  controller.state().lock()->vault_switch_in_progress = on;
  publish_ui_state(controller);
}

std::optional<OpenVaultCopy> copy_expected_vault(Controller& controller, const json::VaultId& expected) {
  auto state = controller.state().lock();
  // Vault, key and ticket are copied under one lock so that they belong together. The ticket is
  // tested first: without one the function returns before the vault is dereferenced.
  auto ticket = state->open_ticket();
  if (!ticket || state->vault->id != expected) return std::nullopt;
  return OpenVaultCopy{*state->vault, *state->vault_key, *ticket};
}

boost::asio::awaitable<std::expected<BucketStepOutcome, std::string>> run_bucket_step(
    std::shared_ptr<Controller> controller, S3SyncConfig settings, SecureString secret, OpenVaultCopy vault) {
  const auto& services = controller->services();
  // The job owns its inputs, and the cache path and transport are resolved here, so the pool
  // thread does not touch the controller.
  auto job = [settings = std::move(settings), secret = std::move(secret), vault = std::move(vault),
              cache = platform::sync_cache_path(services.data_dir),
              transport = platform::shared_http_agent(services.s3_transport)]() mutable {
    auto outcome = sync_bucket_step(std::move(settings), std::move(secret), std::move(vault.vault),
                                    std::move(vault.key), cache, std::move(transport));
    if (!outcome)
      return std::expected<BucketStepOutcome, std::string>(std::unexpected(core_error_text(outcome.error())));
    return std::expected<BucketStepOutcome, std::string>(std::move(*outcome));
  };
  auto result = co_await platform::run_blocking(*services.blocking, std::move(job));
  // Two layers of failure: the outer one means the pool delivered no result, the inner one carries
  // the step's own error text.
  if (!result) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  co_return std::move(*result);
}

namespace {

// Removes the cursor of the open vault's notebook and writes the vault.
std::expected<void, std::string> drop_cursor(Controller& controller, const OpenVaultCopy& current) {
  auto plain = open_vault_payload(current.vault, current.key);
  if (!plain) return std::unexpected(core_error_text(plain.error()));
  auto parsed = parse_notebook_state(*plain, current.vault.id);
  plain = SecureBytes();  // zeroed right after parsing
  if (!parsed) return std::unexpected(core_error_text(parsed.error()));
  // Without a cursor there is nothing to remove, so the vault is not rewritten.
  if (!parsed->sync) return {};
  parsed->sync.reset();
  auto written = seal_and_write_vault_state(controller, current.ticket, *parsed);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> adopt_bucket(std::shared_ptr<Controller> controller,
                                                                      const OpenVaultCopy& stepped,
                                                                      const BucketStepOutcome& outcome,
                                                                      S3SyncConfig settings,
                                                                      const SecureString& secret) {
  // Copied again because notes may have been saved during the examination; writing back the
  // stepped copy would lose them. The fresh ticket goes with the later write.
  auto current = copy_expected_vault(*controller, stepped.vault.id);
  if (!current) co_return std::unexpected(std::string(kActiveVaultChanged));
  // The step's key opens the vault copy taken now (same vault, same key).
  current->key = stepped.key;
  if (outcome.reset_cursor) {
    // The job holds its own controller reference and vault copy, so it does not depend on this
    // coroutine's frame.
    auto job = [controller, current = *current]() { return drop_cursor(*controller, current); };
    auto dropped = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
    if (!dropped) co_return std::unexpected(std::string(kBackgroundTaskEnded));
    if (!*dropped) co_return std::unexpected(std::move(dropped->error()));
  }
  const auto& store = controller->services().secret_store;
  if (!store) co_return std::unexpected(std::string("Secure storage is not available."));
  // The secret goes in before the settings, so a refusing store leaves the previous settings in
  // force instead of new ones without their secret.
  if (auto stored = store->store_secret(current->vault.id, secret.view()); !stored)
    co_return std::unexpected(platform::display_platform_error(stored.error()));
  auto applied = apply_sync_config(*controller, Wire{current->vault.id, std::move(settings), outcome.usage});
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  co_return std::expected<void, std::string>();
}

}  // namespace tarnix::desktop
