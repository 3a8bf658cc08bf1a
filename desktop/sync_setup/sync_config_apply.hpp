#pragma once
// Installing bucket settings for the program and saving the instant-sync
// choice. Both change "sync-settings.json" under the settings-file lock and
// memory only after the file was written.
#include <expected>
#include <string>
#include <string_view>

#include "core/s3/settings_records.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/page_protocol/settings_view.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kSyncUnavailable = "Sync is unavailable.";
inline constexpr std::string_view kNoActiveVault = "No active vault.";
inline constexpr std::string_view kS3NotConfigured = "S3 sync is not configured.";
inline constexpr std::string_view kS3OtherVault = "S3 sync belongs to a different vault.";

// Writes the file, replaces the settings in memory and moves the sync
// generation on; only then removes the secret of a previous vault whose
// settings these replace, so a failed write leaves the old settings usable.
// Then the relay follows and the main window is told.
std::expected<void, std::string> apply_sync_config(Controller& controller, Wire settings);

// Stores the relay choice in the open vault's settings; the URL is checked
// before anything else (also with the decoy vault open).
std::expected<InstantSyncView, std::string> save_instant_sync_settings(Controller& controller, bool enabled,
                                                                       std::string_view custom_url);

}  // namespace tarnix::desktop
