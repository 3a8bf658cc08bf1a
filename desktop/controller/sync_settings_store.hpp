#pragma once
// The bucket settings of the user: ControllerState.sync_settings in memory
// and "sync-settings.json" in the data folder. Every write or removal of the
// file and its change in memory happen under the controller's settings-file
// lock (taken before the main lock), so the two always end alike.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/s3/settings_records.hpp"
#include "core/sync/recording_sync_store.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kCouldNotReadSyncSettings = "Could not read sync settings";
inline constexpr std::string_view kCouldNotEncodeSyncSettings = "Could not encode sync settings: ";
inline constexpr std::string_view kCouldNotSaveSyncSettings = "Could not save sync settings: ";
// Larger settings files count as unreadable.
inline constexpr std::uintmax_t kSyncSettingsReadLimit = 64 * 1024;

// The record as compact JSON with a leading "kind":"s3", no newline, written atomically.
std::expected<void, std::string> write_sync_settings(const Wire& settings, const std::filesystem::path& path);

// A vault is open and the settings belong to it (all 16 bytes). Call under the main lock.
bool sync_set_up_for_open_vault(const ControllerState& state);

// Loads "sync-settings.json", then migrates or removes "folder-sync.json".
// True when a settings file of the retired folder kind was found and removed.
bool load_sync_settings(Controller& controller);

std::optional<Wire> current_sync_target(Controller& controller);

// Adds the stored objects to the recorded bucket usage and writes the file;
// nothing for an empty list, the decoy vault or a run of another generation.
void record_sync_outcome(Controller& controller, const std::vector<WrittenObject>& objects,
                         std::uint64_t generation);

// Replaces (or, with none, removes) the settings, file first, and moves the
// sync generation on.
std::expected<void, std::string> save_sync_config(Controller& controller, std::optional<Wire> settings);

}  // namespace tarnix::desktop
