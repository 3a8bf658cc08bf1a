#pragma once
// "unlock-config.json": how this device unlocks its vaults (the main PIN
// slot, the decoy entry, the local-unlock target). Loaded afresh, changed and
// saved whole by each flow; the controller keeps a copy of the last one
// loaded or saved.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/vault/unlock_config.hpp"
#include "core/vault/vault_key.hpp"
#include "platform/base/errors.hpp"
#include "platform/base/paths.hpp"
#include "platform/base/services.hpp"

namespace tarnix::desktop {

class Controller;

// Larger files are not read and count as unparsable.
inline constexpr std::uint64_t kUnlockConfigReadLimit = 64 * 1024;
inline constexpr std::string_view kCouldNotReadUnlockSettings = "Could not read unlock settings: ";
inline constexpr std::string_view kCouldNotSaveUnlockSettings = "Could not save unlock settings: ";
inline constexpr std::string_view kCouldNotEncodeUnlockSettings = "Could not encode unlock settings: ";
inline constexpr std::string_view kLocalUnlockPrompt = "Unlock your Tarnixleaf vault";

using platform::unlock_config_path;

struct LoadedUnlockConfig {
  UnlockConfig config;
  // Set when the file exists but could not be read (not when it is missing
  // or unparsable): "Could not read unlock settings: " and the cause. A
  // caller about to save or create anything stops with it, because the file
  // may hold slots that a save would destroy.
  std::optional<std::string> read_error;
};

// The configuration for `vault_id`: the file's when it parses and names that
// vault, else a fresh one. Never writes. Replaces the controller's copy.
LoadedUnlockConfig load_unlock_config(Controller& controller, const VaultId& vault_id);

// Writes the configuration whole and replaces the controller's copy. The
// existing file is looked at first: when it cannot be read the save is
// refused; when it does not parse it is kept beside as
// "unlock-config.json.unreadable-<UTC time>" and the status says so.
std::expected<void, std::string> save_unlock_config(Controller& controller, const UnlockConfig& config);

UnlockConfig clone_unlock_config(const UnlockConfig& config);

// Removes the stored local-unlock keys of the main vault, of `also` and of
// the decoy vault; failures are ignored.
void clear_local_unlock_keys(platform::LocalUnlock& local_unlock, const UnlockConfig& config,
                             const std::optional<VaultId>& also = std::nullopt);

// Points the device's local unlock at one vault (or none), changing the
// configuration in place; the caller saves it either way.
std::expected<void, std::string> set_local_unlock_target(platform::LocalUnlock& local_unlock,
                                                         UnlockConfig& config, const VaultKey& main_key,
                                                         const std::optional<VaultKey>& decoy_key,
                                                         BiometricTarget target,
                                                         bool allow_password_fallback);

std::string local_unlock_error_text(const platform::PlatformError& error);

// Blocking (it may prompt): run it on the blocking pool.
std::expected<VaultKey, platform::PlatformError> release_local_unlock_key(platform::LocalUnlock& local_unlock,
                                                                          const VaultId& vault_id);

// A blocking-pool job that releases the key the local unlock holds for the vault.
inline auto make_release_job(std::shared_ptr<platform::LocalUnlock> local_unlock, VaultId id) {
  return [local_unlock = std::move(local_unlock), id]() { return release_local_unlock_key(*local_unlock, id); };
}

}  // namespace tarnix::desktop
