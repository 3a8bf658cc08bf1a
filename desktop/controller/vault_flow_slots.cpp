/*
 * Supplies the defaults for the file access and the outside calls of the vault flows.
 * system_flow_files joins small stat and unlink wrappers with platform readers, and
 * default_flow_hooks binds the sync, relay and media functions; VaultFlowSlots starts out with
 * both.
 */
#include "desktop/controller/vault_flow_slots.hpp"

#include "desktop/controller/controller.hpp"
#include "desktop/controller/media_state.hpp"
#include "desktop/controller/sync_hooks.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "platform/linux/capped_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnix::desktop {

namespace {

// Must be called straight after the failing call, before another one overwrites errno. The generic
// category lets ENOENT compare equal to std::errc::no_such_file_or_directory.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// stat follows symbolic links, so a link whose target is gone is reported as not found.
std::error_code system_status(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return last_error();
  return {};
}

// Unlike std::filesystem::remove, this reports a missing file as an error and does not remove
// directories.
std::error_code system_remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

}  // namespace

const FlowFiles& system_flow_files() {
  static const FlowFiles files{
      .status = system_status,
      .read = platform::read_file_capped,
      .read_pieces = platform::read_file_pieces,
      .read_ends = platform::read_file_ends,
      .remove = system_remove,
      .atomic = platform::system_atomic_file_seams(),
  };
  return files;
}

FlowHooks default_flow_hooks() {
  return FlowHooks{
      .load_sync_settings = load_sync_settings,
      .stop_poll_task = stop_poll_task,
      .restart_poll_task = restart_poll_task,
      .request_sync =
          [](Controller& controller, bool foreground, bool block_editing, bool background) {
            // The returned handle is discarded, so a flow cannot tell here whether a run was
            // started, merged or refused.
            request_sync(controller, foreground, block_editing, background);
          },
      .disconnect_relay = disconnect_notify_relay,
      .run_launch_sync = run_launch_sync,
      .reset_media_state = [](Controller& controller) { controller.media().reset_media_state(); },
      .note_user_activity = note_user_activity,
      .reconnect_relay = update_relay_subscription,
      .build_instant_sync_view = {},  // the sync settings area binds it in the program
  };
}

}  // namespace tarnix::desktop
