/*
 * Serves the sync tab by collecting settings and secret, doing the bucket work on the blocking
 * pool, and turning the result into a notice, an error text or a status. Measuring and testing
 * move their inputs into a job, so no lock is held during network traffic; a measurement therefore
 * checks the settings again before it is kept. Disconnecting clears memory, secrets and file under
 * the settings-file lock, which is taken before the state lock here as in the code that writes
 * settings.
 */
#include "desktop/sync_setup/sync_tab.hpp"

#include <optional>
#include <system_error>

#include "core/s3/key_layout.hpp"
#include "core/s3/s3_client.hpp"
#include "core/vault/unicode_text.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/flow_support.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/sync_setup/setup_steps.hpp"
#include "desktop/sync_setup/sync_config_apply.hpp"
#include "platform/base/paths.hpp"
#include "platform/net/http_s3_transport.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

namespace {

// A self-contained input for the pool thread, which reads no controller state while measuring.
struct UsageJob {
  S3SyncConfig config;
  SecureString secret;
  json::VaultId vault_id;
};

std::expected<UsageJob, std::string> take_usage_job(Controller& controller) {
  auto state = controller.state().lock();
  if (state->decoy_active) return std::unexpected(std::string(kSyncUnavailable));
  if (!state->vault) return std::unexpected(std::string(kNoActiveVault));
  if (!state->sync_settings) return std::unexpected(std::string(kUsageNotConfigured));
  if (state->sync_settings->vault_id != state->vault->id)
    return std::unexpected(std::string(kUsageOtherVault));
  std::optional<SecureString> secret;
  // Looked up while the state is still locked, so that config, secret and id belong to one vault.
  // A missing store and a missing entry both end as kMissingSecret.
  if (const auto& store = controller.services().secret_store) secret = store->load_secret(state->vault->id);
  if (!secret) return std::unexpected(std::string(kMissingSecret));
  return UsageJob{state->sync_settings->config, std::move(*secret), state->vault->id};
}

// Keeps the new usage when the same vault's settings are still held; the
// settings present now win over the copy the measurement started with.
void keep_usage(Controller& controller, const json::VaultId& vault_id, const BucketStorageUsage& usage) {
  auto file_lock = controller.sync_settings_file().lock();
  auto state = controller.state().lock();
  // If the user disconnects or sets up another vault during the measurement, the result is dropped
  // here rather than bringing old settings back.
  if (!state->sync_settings || state->sync_settings->vault_id != vault_id) return;
  state->sync_settings->usage = usage;
  (void)write_sync_settings(*state->sync_settings,
                            platform::sync_settings_path(controller.services().data_dir));
  ++file_lock->changes;
}

}  // namespace

boost::asio::awaitable<std::expected<UsageNotice, std::string>> refresh_bucket_usage(
    std::shared_ptr<Controller> controller) {
  auto taken = take_usage_job(*controller);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  // Copied out first, because the next statement moves the whole job away.
  const json::VaultId vault_id = taken->vault_id;
  auto job = [job = std::move(*taken),
              transport = platform::shared_http_agent(controller->services().s3_transport)]() mutable {
    S3Client client(job.config, std::move(job.secret), transport, job.vault_id);
    auto usage = client.measure_bucket_usage(job.config.soft_quota_bytes);
    if (!usage)
      return std::expected<BucketStorageUsage, std::string>(std::unexpected(core_error_text(usage.error())));
    return std::expected<BucketStorageUsage, std::string>(*usage);
  };
  auto measured = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
  if (!measured) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  if (!*measured) co_return std::unexpected(std::move(measured->error()));
  // The notice is built from the measurement itself, so the caller gets it even when keep_usage
  // dropped the result.
  keep_usage(*controller, vault_id, **measured);
  co_return build_usage_notice(**measured);
}

namespace {

struct TestJob {
  SecureString secret;
  json::VaultId vault_id;
};

// The stored secret signs requests only to the server and bucket it was
// saved for: a page cannot have it sign for a host of its choosing.
bool same_bucket(const S3SyncConfig& candidate, const S3SyncConfig& stored) {
  // Apart from surrounding white space the comparison is exact: " notes " matches "notes", but an
  // endpoint with a trailing slash does not match one without, and the user must then type the
  // secret.
  return unicode::trim_white_space(candidate.endpoint) == unicode::trim_white_space(stored.endpoint) &&
         unicode::trim_white_space(candidate.bucket) == unicode::trim_white_space(stored.bucket);
}

std::expected<TestJob, std::string> take_test_job(Controller& controller, const S3SyncConfig& config,
                                                  std::string_view typed) {
  std::optional<json::VaultId> lookup;
  std::optional<SecureString> secret;
  {
    auto state = controller.state().lock();
    if (state->vault && state->decoy_active) return std::unexpected(std::string(kSyncUnavailable));
    // The caller has trimmed the text, so a secret of blanks only counts as empty here.
    if (!typed.empty()) {
      secret.emplace(typed);
    } else if (state->sync_settings && same_bucket(config, state->sync_settings->config)) {
      // Only the id is taken under the lock; the store is read after its release.
      lookup = state->sync_settings->vault_id;
    }
  }
  if (!secret) {
    if (!lookup) return std::unexpected(std::string(kEnterSecret));
    if (const auto& store = controller.services().secret_store) secret = store->load_secret(*lookup);
    if (!secret) return std::unexpected(std::string(kEnterSecret));
  }
  json::VaultId client_id;
  {
    auto state = controller.state().lock();
    // Settings can be tested before a vault is open, so the client then gets a fresh id. This id
    // may differ from the one the secret was looked up under.
    client_id = state->vault ? state->vault->id : new_vault_id();
  }
  return TestJob{std::move(*secret), client_id};
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> test_s3_connection(
    std::shared_ptr<Controller> controller, S3SyncConfig config, std::string typed_secret) {
  auto taken = take_test_job(*controller, config, unicode::trim_white_space(typed_secret));
  // The call above reads this buffer, so the wipe has to follow it; placed before the error
  // return, it covers both outcomes.
  secure_zero(typed_secret.data(), typed_secret.size());
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  auto job = [config = std::move(config), job = std::move(*taken),
              transport = platform::shared_http_agent(controller->services().s3_transport)]() mutable {
    S3Client client(config, std::move(job.secret), transport, job.vault_id);
    auto checked = check_bucket_access(client);
    if (!checked) return std::expected<void, std::string>(std::unexpected(core_error_text(checked.error())));
    return std::expected<void, std::string>();
  };
  auto tested = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
  if (!tested) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  co_return std::move(*tested);
}

namespace {

// A response of another kind than DialogConfirmed counts as refusal, as does a confirmation set to
// false.
bool consented(const DialogResponse& answer) {
  const auto* confirmed = std::get_if<DialogConfirmed>(&answer);
  return confirmed != nullptr && confirmed->confirmed;
}

// Steps after the consent; the status text to show.
std::string forget_sync_settings(Controller& controller) {
  stop_poll_task(controller);
  std::vector<json::VaultId> ids;
  std::optional<platform::TaskHandle> after_save;
  std::error_code removal;
  const auto path = platform::sync_settings_path(controller.services().data_dir);
  const auto& store = controller.services().secret_store;
  bool secret_kept = false;
  {
    // Held until the file is gone. A keep_usage waiting for this lock then finds no settings and
    // does not write the file again.
    auto file_lock = controller.sync_settings_file().lock();
    {
      auto state = controller.state().lock();
      after_save = std::move(state->sync_after_save_task);
      // A moved-from optional still counts as holding a value, so it needs the explicit reset.
      state->sync_after_save_task.reset();
      state->pending_sync_request.reset();
      if (state->sync_settings) ids.push_back(state->sync_settings->vault_id);
      // Collects each id once: settings for A with A open give {A}, settings for A with B open
      // give {A, B}, no settings with B open give {B}. With neither, the store is not called.
      if (state->vault && (ids.empty() || ids.front() != state->vault->id)) ids.push_back(state->vault->id);
      state->sync_settings.reset();
      // Moved on as in apply_sync_config, because the settings in memory changed.
      ++state->sync_generation;
    }
    // The handle was taken out under the state lock but is aborted after its release.
    if (after_save) after_save->abort();
    if (store) {
      for (const auto& id : ids) store->delete_secret(id);
      // The store reports nothing: read back what it kept.
      for (const auto& id : ids) secret_kept = secret_kept || store->load_secret(id).has_value();
    }
    // The error_code overload reports a failure instead of throwing, so the remaining steps still
    // run.
    std::filesystem::remove(path, removal);
    ++file_lock->changes;
  }
  // A file that was already absent counts as removed. Only one status is returned, so a file
  // failure hides a kept secret.
  if (removal && removal != std::errc::no_such_file_or_directory)
    return std::string(kDisconnectFileKept) + removal.message();
  if (secret_kept) return std::string(kDisconnectSecretKept);
  return std::string(kSyncDisconnected);
}

}  // namespace

boost::asio::awaitable<void> disconnect_sync(std::shared_ptr<Controller> controller) {
  const auto port = controller->services().dialogs;
  // Without a dialog service consent cannot be asked, so nothing is disconnected.
  if (!port) co_return;
  DialogRequest request = ConfirmDisconnectSyncDialog{false};
  auto answer = co_await port->request_dialog(std::move(request));
  if (!consented(answer)) co_return;
  auto status = forget_sync_settings(*controller);
  // Runs after the settings are cleared and the locks released, so the relay and the window see
  // the disconnected state.
  update_relay_subscription(*controller);
  publish_ui_state(*controller);
  controller->set_status_string(std::move(status));
}

boost::asio::awaitable<void> sync_now_and_wait(std::shared_ptr<Controller> controller) {
  // Starting has to come first: waiting on a state that is still idle could finish before the run
  // began.
  co_await start_manual_sync(controller);
  co_await wait_for_sync_idle(controller);
}

}  // namespace tarnix::desktop
