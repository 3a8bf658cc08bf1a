/*
 * Loads and saves this device's unlock settings and manages the local-unlock keys that go with
 * them. A flow loads a configuration, changes its own object and saves it whole; both load and
 * save publish a copy into the controller state. Before writing, a save examines the file on disk,
 * and refuses or sets that file aside rather than overwrite content it could not interpret. The
 * local-unlock functions touch just the key store and the object passed in, so the file keeps the
 * old target until the caller saves.
 */
#include "desktop/flows/unlock_config_store.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/vault/pin.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {
namespace fs = std::filesystem;

namespace {

std::string io_text(std::error_code ec) {
  return platform::display_platform_error(platform::PlatformError::io(ec));
}

void publish_copy(Controller& controller, const UnlockConfig& config) {
  // Copied before the lock is taken, so the state lock covers just the move.
  auto copy = clone_unlock_config(config);
  auto state = controller.state().lock();
  state->unlock_config = std::move(copy);
}

// "20261214T020304Z"
std::string utc_stamp(std::chrono::system_clock::time_point now) {
  // The stamp has whole seconds, so two files set aside within the same second get the same name.
  // The no-replace rename in save_unlock_config then fails instead of destroying the first one.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Three states are used: missing {false, false}, present but damaged {true, false}, and readable
// {true, true}. Only the middle one makes a save move the file aside.
struct ExistingFile {
  bool present = false;
  bool parses = false;
};

std::expected<ExistingFile, std::error_code> look_at_existing(const FlowFiles& files, const fs::path& path) {
  SecureBytes bytes;
  const std::error_code ec = files.read(path, kUnlockConfigReadLimit, bytes);
  if (ec == std::errc::no_such_file_or_directory) return ExistingFile{};
  // A file over the limit is treated as damaged, not as an error: it gets set aside and the save
  // goes on.
  if (ec == std::errc::file_too_large) return ExistingFile{true, false};
  // With other errors the content stays unknown, so the caller must not write over it.
  if (ec) return std::unexpected(ec);
  return ExistingFile{true, parse_unlock_config(std::span<const std::uint8_t>(bytes)).has_value()};
}

}  // namespace

UnlockConfig clone_unlock_config(const UnlockConfig& config) {
  return config;  // every member is a value type: the copy shares no buffer
}

LoadedUnlockConfig load_unlock_config(Controller& controller, const VaultId& vault_id) {
  const FlowFiles& files = controller.flow_slots().files;
  LoadedUnlockConfig loaded{initial_unlock_config(vault_id), std::nullopt};
  SecureBytes bytes;
  const std::error_code ec =
      files.read(unlock_config_path(controller.services().data_dir), kUnlockConfigReadLimit, bytes);
  if (!ec) {
    auto parsed = parse_unlock_config(std::span<const std::uint8_t>(bytes));
    // A file that parses but names another main vault is passed over without a read_error, and the
    // fresh configuration stands.
    if (parsed && parsed->main.vault_id == vault_id) loaded.config = std::move(*parsed);
  } else if (ec != std::errc::no_such_file_or_directory && ec != std::errc::file_too_large) {
    loaded.read_error = std::string(kCouldNotReadUnlockSettings) + io_text(ec);
  }
  // This runs after a read error too, and then publishes the fresh configuration. A caller has to
  // look at read_error, since the controller's copy does not show the failure.
  publish_copy(controller, loaded.config);
  return loaded;
}

std::expected<void, std::string> save_unlock_config(Controller& controller, const UnlockConfig& config) {
  // Encoding comes before any file work, so a failure here leaves the existing file at its path,
  // unmoved.
  auto encoded = encode_unlock_config(config);
  if (!encoded)
    return std::unexpected(std::string(kCouldNotEncodeUnlockSettings) + core_error_text(encoded.error()));

  const FlowFiles& files = controller.flow_slots().files;
  const fs::path path = unlock_config_path(controller.services().data_dir);
  auto existing = look_at_existing(files, path);
  if (!existing) return std::unexpected(std::string(kCouldNotReadUnlockSettings) + io_text(existing.error()));

  std::optional<std::string> kept_name;
  if (existing->present && !existing->parses) {
    // The damaged file may still hold the only way into the decoy vault.
    const std::string name = path.filename().string() + ".unreadable-" +
                             utc_stamp(controller.services().clock->wall_now());
    const fs::path kept = path.parent_path() / name;
    // The flow's own rename function is used when one is set, else the system's. It must not
    // replace, because the target may be a file kept earlier.
    const auto& rename = files.atomic.rename_no_replace
                             ? files.atomic.rename_no_replace
                             : platform::system_atomic_file_seams().rename_no_replace;
    // The result is an error code, so a true value means failure. The save stops here, before
    // anything is written to the path.
    if (auto moved = rename(path, kept)) {
      return std::unexpected(std::string(kCouldNotSaveUnlockSettings) + io_text(moved));
    }
    ::chmod(kept.c_str(), 0600);
    // Remembered until the end, so the status mentions the kept file only once the new settings
    // are written.
    kept_name = name;
  }

  const auto* data = reinterpret_cast<const std::uint8_t*>(encoded->data());
  auto written = platform::write_file_atomically(path, std::span(data, encoded->size()), true, files.atomic);
  if (!written) {
    return std::unexpected(std::string(kCouldNotSaveUnlockSettings) +
                           platform::display_platform_error(written.error()));
  }
  // Published only after the write succeeded; a failed save leaves the controller's copy as it
  // was.
  publish_copy(controller, config);
  if (kept_name) {
    controller.set_status_string("Unreadable unlock settings were kept as " + *kept_name);
  }
  return {};
}

void clear_local_unlock_keys(platform::LocalUnlock& local_unlock, const UnlockConfig& config,
                             const std::optional<VaultId>& also) {
  (void)local_unlock.remove_local_unlock_key(config.main.vault_id);
  // When `also` is the main vault its key was already removed above, so a second removal is
  // skipped.
  if (also && *also != config.main.vault_id) (void)local_unlock.remove_local_unlock_key(*also);
  if (config.decoy) (void)local_unlock.remove_local_unlock_key(config.decoy->vault_id);
}

std::string local_unlock_error_text(const platform::PlatformError& error) {
  if (error.kind() == platform::PlatformError::Kind::EntitlementRequired) {
    return "Biometric unlock requires a build signed with a provisioning profile that grants Keychain "
           "access.";
  }
  return platform::display_platform_error(error);
}

std::expected<void, std::string> set_local_unlock_target(platform::LocalUnlock& local_unlock,
                                                         UnlockConfig& config, const VaultKey& main_key,
                                                         const std::optional<VaultKey>& decoy_key,
                                                         BiometricTarget target,
                                                         bool allow_password_fallback) {
  clear_local_unlock_keys(local_unlock, config);
  config.mac_allow_password_fallback = allow_password_fallback;
  // The target stays None until enrolment succeeds. Each error return below therefore leaves a
  // configuration that claims no biometric target, which matches the removal at the top.
  config.biometric_target = BiometricTarget::None;
  platform::PlatformStatus enrolled;
  switch (target) {
    case BiometricTarget::None:
      return {};
    case BiometricTarget::Main:
      enrolled =
          local_unlock.enroll_local_unlock_key(config.main.vault_id, main_key, allow_password_fallback);
      break;
    case BiometricTarget::Decoy:
      if (!config.decoy)
        return std::unexpected(std::string("Enable the decoy vault before targeting biometrics at it."));
      if (!decoy_key) return std::unexpected(std::string("Decoy key is unavailable."));
      enrolled =
          local_unlock.enroll_local_unlock_key(config.decoy->vault_id, *decoy_key, allow_password_fallback);
      break;
  }
  if (!enrolled) return std::unexpected(local_unlock_error_text(enrolled.error()));
  config.biometric_target = target;
  return {};
}

std::expected<VaultKey, platform::PlatformError> release_local_unlock_key(platform::LocalUnlock& local_unlock,
                                                                          const VaultId& vault_id) {
  return local_unlock.unwrap_local_unlock_key(vault_id, kLocalUnlockPrompt);
}

}  // namespace tarnix::desktop
