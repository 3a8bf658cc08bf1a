/*
 * Bridges from the controller to the media uploads and the relay, and the blocking sync for a
 * vault being opened. That sync takes from the controller only its services and works on the
 * vault, settings and key it is given, so its effects reach the caller through the returned state
 * and the note_own_changes callback.
 */
#include "desktop/controller/sync_hooks.hpp"

#include <algorithm>

#include "core/sync/own_changes.hpp"
#include "desktop/controller/bucket_sync.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/media_uploads.hpp"
#include "platform/base/paths.hpp"

namespace tarnix::desktop {

// schedule_sync_after_save lives with the scheduler (sync_scheduler.cpp).

void ensure_media_upload_worker(Controller& controller) {
  ensure_media_upload_worker(controller.shared_from_this());
}

void disconnect_notify_relay(Controller& controller) {
  if (const auto& relay = controller.services().relay) relay->disconnect_relay();
}

std::expected<std::optional<NotebookState>, std::string> run_launch_sync(
    Controller& controller, const Wire& settings, const NotebookVault& vault, const VaultKey& key,
    const std::function<std::expected<void, CoreError>(const std::vector<std::string>&)>& note_own_changes) {
  const auto& services = controller.services();
  BucketSyncInput input{settings,
                        vault,
                        key,
                        services.secret_store,
                        true,
                        platform::sync_cache_path(services.data_dir),
                        services.s3_transport,
                        platform::own_changes_folder_path(services.data_dir),
                        {}};
  std::vector<std::string> noted;
  if (note_own_changes) {
    input.note_own_changes = [&](const std::vector<std::string>& ids) -> std::expected<void, CoreError> {
      auto written = note_own_changes(ids);
      // An id counts as noted only once the callback has written it; a failed write goes back to
      // the run as its error and leaves this list as it was.
      if (written) noted.insert(noted.end(), ids.begin(), ids.end());
      return written;
    };
  }
  SyncRunOutcome outcome = run_bucket_sync(std::move(input));
  std::optional<NotebookState> state =
      outcome.pulled_state ? std::move(outcome.pulled_state) : std::move(outcome.pushed_state);
  if (!state) return std::optional<NotebookState>();
  std::vector<std::string> own =
      outcome.local_state ? outcome.local_state->own_changes : std::vector<std::string>{};
  for (const std::string& id : noted)
    if (std::ranges::find(own, id) == own.end()) own.push_back(id);
  // Example: the vault held a and b, the push noted b and c, and the run settled a. The list
  // becomes a, b, c without a second b, and the state keeps b and c.
  state->own_changes = without_own_changes(own, outcome.own_changes_handled);
  return state;
}

}  // namespace tarnix::desktop
