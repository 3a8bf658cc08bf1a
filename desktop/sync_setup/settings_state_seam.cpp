/*
 * Keeps one process-wide callback behind a mutex; a later registration replaces the earlier one.
 */
#include "desktop/sync_setup/settings_state_seam.hpp"

#include <mutex>

namespace tarnix::desktop {

namespace {

std::mutex builder_mutex;
SettingsStateJsonBuilder& builder_slot() {
  static SettingsStateJsonBuilder builder;
  return builder;
}

}  // namespace

void set_settings_state_json_builder(SettingsStateJsonBuilder builder) {
  std::lock_guard guard(builder_mutex);
  builder_slot() = std::move(builder);
}

std::expected<std::string, std::string> settings_state_json(Controller& controller) {
  SettingsStateJsonBuilder builder;
  {
    // Copied out so that the builder runs with the mutex released and could itself register
    // another without deadlock.
    std::lock_guard guard(builder_mutex);
    builder = builder_slot();
  }
  if (!builder) return std::unexpected(std::string(kSettingsStateUnavailable));
  return builder(controller);
}

}  // namespace tarnix::desktop
