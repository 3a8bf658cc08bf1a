#pragma once
#include <filesystem>
#include <string_view>

namespace tarnix::platform {

// The name of the data folder inside the user's data location.
inline constexpr std::string_view kDataFolderName = "Tarnixleaf Data";

// Fixed files inside the data folder. These only build paths; they never touch the disk.
std::filesystem::path vault_file_path(const std::filesystem::path& data_dir);
std::filesystem::path sync_cache_path(const std::filesystem::path& data_dir);
// Where an earlier version kept the ids of this device's own change records,
// one file a vault id; they live in the vault now, and what is left here is removed.
std::filesystem::path own_changes_folder_path(const std::filesystem::path& data_dir);
std::filesystem::path aux_vault_file_path(const std::filesystem::path& data_dir);
std::filesystem::path notes_json_path(const std::filesystem::path& data_dir);
std::filesystem::path sync_settings_path(const std::filesystem::path& data_dir);
std::filesystem::path unlock_config_path(const std::filesystem::path& data_dir);
std::filesystem::path previous_vault_file_path(const std::filesystem::path& data_dir);
std::filesystem::path restoring_vault_file_path(const std::filesystem::path& data_dir);
std::filesystem::path folder_sync_path(const std::filesystem::path& data_dir);

}  // namespace tarnix::platform
