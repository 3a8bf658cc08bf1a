/*
 * Replaces or edits the one set of sync settings held in memory and on disk, then lets the relay
 * follow. Both functions take the settings-file lock before the state lock; code that needs both
 * must keep that order or risk a deadlock. The relay and other followers are told after both locks
 * are released.
 */
#include "desktop/sync_setup/sync_config_apply.hpp"

#include <optional>

#include "core/relay/relay_setting.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/sync_setup/instant_sync_view.hpp"
#include "platform/base/paths.hpp"

namespace tarnix::desktop {

std::expected<void, std::string> apply_sync_config(Controller& controller, Wire settings) {
  const auto path = platform::sync_settings_path(controller.services().data_dir);
  std::optional<json::VaultId> replaced_vault;
  {
    auto file_lock = controller.sync_settings_file().lock();
    if (auto written = write_sync_settings(settings, path); !written) return written;
    ++file_lock->changes;
    auto state = controller.state().lock();
    // Only another vault's settings count as replaced. Replacing A's settings with new ones for A
    // must keep the secret, since adopt_bucket has just stored it under A; replacing B's with A's
    // deletes B's.
    if (state->sync_settings && state->sync_settings->vault_id != settings.vault_id)
      replaced_vault = state->sync_settings->vault_id;
    state->sync_settings = std::move(settings);
    ++state->sync_generation;
  }
  if (replaced_vault && controller.services().secret_store)
    controller.services().secret_store->delete_secret(*replaced_vault);
  update_relay_subscription(controller);
  publish_ui_state(controller);
  return {};
}

std::expected<InstantSyncView, std::string> save_instant_sync_settings(Controller& controller, bool enabled,
                                                                       std::string_view custom_url) {
  auto stored = encode_relay_setting(enabled, custom_url);
  if (!stored) return std::unexpected(core_error_text(stored.error()));
  {
    // Both locks stay held over the write, so the settings checked below are the very ones that
    // get replaced.
    auto file_lock = controller.sync_settings_file().lock();
    auto state = controller.state().lock();
    if (state->decoy_active) return std::unexpected(std::string(kSyncUnavailable));
    if (!state->vault) return std::unexpected(std::string(kNoActiveVault));
    if (!state->sync_settings) return std::unexpected(std::string(kS3NotConfigured));
    if (state->sync_settings->vault_id != state->vault->id)
      return std::unexpected(std::string(kS3OtherVault));
    // Editing a copy keeps the other fields and leaves memory untouched if the write fails.
    Wire updated = *state->sync_settings;
    updated.config.notify_url = *stored;
    auto written = write_sync_settings(updated, platform::sync_settings_path(controller.services().data_dir));
    if (!written) return std::unexpected(std::move(written.error()));
    ++file_lock->changes;
    state->sync_settings = std::move(updated);
  }
  update_relay_subscription(controller);
  restart_poll_task(controller);
  // The view handed on points into stored, which lives until the call returns.
  const auto& value = *stored;
  return build_instant_sync_view(
      controller, value ? std::optional<std::string_view>(*value) : std::optional<std::string_view>());
}

}  // namespace tarnix::desktop
