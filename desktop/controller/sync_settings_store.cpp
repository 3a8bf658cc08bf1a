/*
 * Loads, replaces and updates the sync settings, and adds up bucket usage as runs store objects.
 * load_sync_settings fills the memory copy from the current file and then the legacy one, while
 * save_sync_config and record_sync_outcome carry later changes to both places. Each of these three
 * takes the settings-file lock before the main lock, and new code must keep that order to avoid a
 * deadlock. The file lock also guards a counter that moves on with the changes made under it.
 */
#include "desktop/controller/sync_settings_store.hpp"

#include <system_error>

#include "core/s3/bucket_usage.hpp"
#include "core/s3/sync_settings.hpp"
#include "desktop/controller/ui_state.hpp"
#include "platform/base/paths.hpp"
#include "platform/linux/atomic_file.hpp"
#include "platform/linux/capped_read.hpp"

namespace tarnix::desktop {

namespace {

// Missing is kept apart from Unreadable because only the latter leaves a status message; a start
// without any settings file stays silent.
enum class FileRead { Missing, Unreadable, Read };

FileRead read_capped(const std::filesystem::path& path, SecureBytes& out) {
  const std::error_code ec = platform::read_file_capped(path, kSyncSettingsReadLimit, out);
  if (ec == std::errc::no_such_file_or_directory) return FileRead::Missing;
  return ec ? FileRead::Unreadable : FileRead::Read;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

void note_unreadable(Controller& controller) {
  controller.state().lock()->last_status = std::string(kCouldNotReadSyncSettings);
}

}  // namespace

// Takes no lock itself: the callers here hold the settings-file lock around it.
std::expected<void, std::string> write_sync_settings(const Wire& settings,
                                                     const std::filesystem::path& path) {
  std::string text;
  text.reserve(128);
  write_sync_settings_json(settings, text);
  auto written = platform::write_file_atomically(
      path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true);
  if (!written)
    return std::unexpected(std::string(kCouldNotSaveSyncSettings) +
                           platform::display_platform_error(written.error()));
  return {};
}

bool sync_set_up_for_open_vault(const ControllerState& state) {
  return state.vault && state.sync_settings && state.sync_settings->vault_id == state.vault->id;
}

bool load_sync_settings(Controller& controller) {
  const auto& dir = controller.services().data_dir;
  const auto current_path = platform::sync_settings_path(dir);
  const auto legacy_path = platform::folder_sync_path(dir);
  auto file_lock = controller.sync_settings_file().lock();
  bool found = false;
  // The current file comes first, so that its settings are in memory by the time the legacy file
  // is looked at. A file that is missing or cannot be read does not stop the other from being
  // tried.
  for (const auto& path : {current_path, legacy_path}) {
    const bool legacy = path == legacy_path;
    SecureBytes bytes;
    auto read = read_capped(path, bytes);
    if (read == FileRead::Missing) continue;
    if (read == FileRead::Unreadable) {
      note_unreadable(controller);
      continue;
    }
    auto parsed = parse_sync_settings(bytes);
    if (!parsed) {
      note_unreadable(controller);
      continue;
    }
    // The parse succeeded but gave no settings, which is how the retired kind shows itself; a
    // parse failure was handled above and leaves its file in place.
    if (!*parsed) {
      remove_quietly(path);
      found = true;
      continue;
    }
    if (!legacy) {
      controller.state().lock()->sync_settings = std::move(**parsed);
      continue;
    }
    // Legacy settings are taken over only when memory holds none, so they cannot replace what the
    // current file gave. They are copied, not moved, because the write below still needs them.
    bool adopt = false;
    {
      auto state = controller.state().lock();
      if (!state->sync_settings) {
        state->sync_settings = **parsed;
        adopt = true;
      }
    }
    if (adopt) {
      (void)write_sync_settings(**parsed, current_path);
      ++file_lock->changes;
    }
    remove_quietly(legacy_path);
  }
  return found;
}

// Returns a copy made under the main lock, so a caller can go on using it while the settings are
// replaced.
std::optional<Wire> current_sync_target(Controller& controller) {
  return controller.state().lock()->sync_settings;
}

void record_sync_outcome(Controller& controller, const std::vector<WrittenObject>& objects,
                         std::uint64_t generation) {
  if (objects.empty()) return;
  auto& clock = *controller.services().clock;
  auto file_lock = controller.sync_settings_file().lock();
  std::optional<Wire> updated;
  {
    auto state = controller.state().lock();
    // save_sync_config moves the generation on, so a run begun with earlier settings cannot add
    // its objects to the usage of the new ones.
    if (state->decoy_active || generation != state->sync_generation || !state->sync_settings) return;
    BucketStorageUsage usage;
    // Without a recorded usage, a new record is begun with the quota from the settings and the
    // present time as its measuring time.
    if (state->sync_settings->usage) {
      usage = *state->sync_settings->usage;
    } else {
      usage.soft_quota_bytes = state->sync_settings->config.soft_quota_bytes;
      usage.measured_at = clock.wall_millis();
    }
    for (const auto& object : objects) {
      // Sizes are unsigned but usage is counted signed. A size of 2^63 would turn negative in a
      // plain cast; here it becomes 2^63 - 1.
      const auto size = object.size > static_cast<std::uint64_t>(INT64_MAX)
                            ? INT64_MAX
                            : static_cast<std::int64_t>(object.size);
      add_usage_and_stamp(usage, object.name, size, clock.wall_now());
    }
    state->sync_settings->usage = usage;
    state->last_activity = clock.steady_now();
    // Copied out so that the disk write below runs without the main lock.
    updated = state->sync_settings;
  }
  // Still under the settings-file lock: a removal cannot slip in between.
  (void)write_sync_settings(*updated, platform::sync_settings_path(controller.services().data_dir));
  ++file_lock->changes;
}

std::expected<void, std::string> save_sync_config(Controller& controller, std::optional<Wire> settings) {
  const auto path = platform::sync_settings_path(controller.services().data_dir);
  {
    auto file_lock = controller.sync_settings_file().lock();
    if (!settings) {
      remove_quietly(path);
    } else if (auto written = write_sync_settings(*settings, path); !written) {
      // Leaves before memory, the change counter or the generation is touched, so a failed write
      // keeps the earlier settings in force.
      return written;
    }
    ++file_lock->changes;
    auto state = controller.state().lock();
    state->sync_settings = std::move(settings);
    // Makes an active run stale, since it was started for the settings just replaced.
    ++state->sync_generation;
  }
  // Both locks end with the block above; publish_ui_state takes the main lock itself.
  publish_ui_state(controller);
  return {};
}

}  // namespace tarnix::desktop
