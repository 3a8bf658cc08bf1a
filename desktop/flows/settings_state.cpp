/*
 * Builds the settings window's snapshot and answers whether the window may open or a vault switch
 * may start. The open vault is copied under one hold of the main lock, and the unlock
 * configuration, decoy file and local unlock are then queried without it. A decoy session gets a
 * bare state of its own before any of these are read. The section to open on lives behind a
 * separate lock: request_settings_section writes it and build_settings_state reads it.
 */
#include "desktop/flows/settings_state.hpp"

#include "core/s3/s3_settings.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/vault_labels.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/unlock_config_store.hpp"

namespace tarnix::desktop {

namespace {

// What the snapshot needs, copied under one main-lock hold.
struct SettingsCopy {
  NotebookVault vault;
  VaultKey key;
  bool decoy = false;
  std::optional<Wire> sync;
  std::optional<std::string> last_status;
};

// Empty in the same cases in which request_settings_section refuses to open the window, so a
// snapshot and the window follow one rule.
std::optional<SettingsCopy> copy_for_settings(Controller& controller) {
  auto state = controller.state().lock();
  if (state->launch_draft || state->closing || !state->vault || !state->vault_key) return std::nullopt;
  return SettingsCopy{*state->vault, *state->vault_key, state->decoy_active, state->sync_settings,
                      state->last_status};
}

// The decoy file exists; a failed check counts as absent here, as the window
// only reports what it can see (nothing is written from it).
bool decoy_file_exists(Controller& controller) {
  auto exists =
      file_exists(controller.flow_slots().files, vault_file_path(controller.services().data_dir, true));
  return exists && *exists;
}

// The target the window may claim: only one whose key local unlock holds.
BiometricTarget shown_biometric_target(platform::LocalUnlock& local_unlock, const UnlockConfig& config,
                                       bool decoy_file) {
  // Stays empty unless the stored target can be backed up. For example, a stored Decoy target
  // whose vault file is missing sets no candidate and is shown as None, even if local unlock still
  // holds the key.
  std::optional<VaultId> candidate;
  BiometricTarget target = BiometricTarget::None;
  if (config.biometric_target == BiometricTarget::Main) {
    candidate = config.main.vault_id;
    target = BiometricTarget::Main;
  } else if (config.biometric_target == BiometricTarget::Decoy && config.decoy && decoy_file) {
    candidate = config.decoy->vault_id;
    target = BiometricTarget::Decoy;
  }
  if (!candidate || !local_unlock.has_local_unlock_key(*candidate)) return BiometricTarget::None;
  return target;
}

}  // namespace

// The ellipsis is appended as UTF-8 bytes, so the result has 9 characters but 11 bytes.
std::string short_vault_id(const json::VaultId& id) {
  return format_vault_id(id).substr(0, 8) + "\xE2\x80\xA6";
}

std::expected<SettingsState, std::string> build_settings_state(Controller& controller) {
  auto copy = copy_for_settings(controller);
  if (!copy) return std::unexpected(std::string(kSettingsVaultLocked));
  // Must come before the configuration is loaded, so that nothing about the main vault or the
  // existence of a decoy setup reaches a decoy session.
  if (copy->decoy) return SettingsState(DecoySettingsState{});

  const VaultId id = copy->vault.id;
  // A read error is not reported here, unlike in the commands that change settings: the snapshot
  // shows the configuration that came back and saves nothing.
  auto loaded = load_unlock_config(controller, id);
  const UnlockConfig& config = loaded.config;
  const bool decoy_file = decoy_file_exists(controller);

  MainSettingsState main;
  main.initial_tab = *controller.settings_tab().lock();
  main.vault_id_short = short_vault_id(id);
  main.fingerprint = vault_fingerprint(copy->vault, copy->key);
  main.has_sealed_recovery = copy->vault.sealed_recovery.has_value();
  main.decoy_enabled = decoy_file && config.decoy.has_value();
  if (const auto& local_unlock = controller.services().local_unlock) {
    main.biometric_available = local_unlock->check_local_unlock_available();
    if (main.biometric_available) {
      main.biometric_target = shown_biometric_target(*local_unlock, config, decoy_file);
    }
  }
  main.mac_allow_password_fallback = config.mac_allow_password_fallback;
  main.sync_status_message = copy->last_status;
  // Sync settings that belong to another vault id are left out, and the S3 fields keep their
  // defaults.
  if (copy->sync && copy->sync->vault_id == id) {
    const S3SyncConfig& settings = copy->sync->config;
    main.is_s3 = true;
    main.bucket = s3_bucket_name(settings);
    main.prefix = s3_key_prefix(settings);
    main.endpoint = s3_endpoint_url(settings);
    main.usage = std::make_shared<const UsageNotice>(build_usage_notice(copy->sync->usage));
    // The hook is optional and may also return no view; in both cases instant_sync stays unset.
    if (const auto& build_view = controller.flow_slots().hooks.build_instant_sync_view) {
      if (auto view = build_view(controller, settings.notify_url)) {
        main.instant_sync = std::make_shared<const InstantSyncView>(std::move(*view));
      }
    }
  }
  return SettingsState(std::move(main));
}

std::expected<std::string, std::string> settings_state_json(Controller& controller) {
  auto state = build_settings_state(controller);
  if (!state) return std::unexpected(std::move(state.error()));
  std::string out;
  write_settings_state_json(*state, out);
  return out;
}

void request_settings_section(Controller& controller, std::string_view section) {
  {
    // The block ends the main-lock hold before the tab lock is taken and the window opened. The
    // tab is stored first, so a snapshot built for the new window finds it.
    auto state = controller.state().lock();
    if (state->launch_draft || state->closing || !state->vault || !state->vault_key) return;
  }
  *controller.settings_tab().lock() = section == "sync" ? "sync" : "security";
  if (const auto& dialogs = controller.services().dialogs) dialogs->open_settings_window();
}

// The answer describes the moment of the lock, so code that starts a switch from it cannot rely on
// it later.
bool is_main_vault_ready(Controller& controller) {
  auto state = controller.state().lock();
  return state->vault && state->vault_key && !state->decoy_active && !state->launch_draft &&
         !state->closing && !state->vault_switch_in_progress && !state->sensitive_display_open;
}

}  // namespace tarnix::desktop
