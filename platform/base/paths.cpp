/*
 * Appends one fixed name to the data folder the caller passes in, so a relative folder gives a
 * relative path and an empty one gives the bare name. These names are the layout on disk: changing
 * one makes callers look elsewhere and does not move what is already stored under the old name.
 */
#include "platform/base/paths.hpp"

namespace tarnix::platform {

std::filesystem::path vault_file_path(const std::filesystem::path& d) {
  return d / "notebook.tarnixvault";
}
std::filesystem::path sync_cache_path(const std::filesystem::path& d) {
  return d / "sync-cache";
}
std::filesystem::path own_changes_folder_path(const std::filesystem::path& d) {
  return d / "sync-own-changes";
}
std::filesystem::path aux_vault_file_path(const std::filesystem::path& d) {
  return d / "notebook-aux.tarnixvault";
}
std::filesystem::path notes_json_path(const std::filesystem::path& d) {
  return d / "notes.json";
}
std::filesystem::path sync_settings_path(const std::filesystem::path& d) {
  return d / "sync-settings.json";
}
std::filesystem::path unlock_config_path(const std::filesystem::path& d) {
  return d / "unlock-config.json";
}
// Shares its folder with vault_file_path and differs from it only in the middle part of the name.
std::filesystem::path previous_vault_file_path(const std::filesystem::path& d) {
  return d / "notebook.previous.tarnixvault";
}
std::filesystem::path restoring_vault_file_path(const std::filesystem::path& d) {
  return d / "notebook.restoring.tarnixvault";
}
std::filesystem::path folder_sync_path(const std::filesystem::path& d) {
  return d / "folder-sync.json";
}

}  // namespace tarnix::platform
