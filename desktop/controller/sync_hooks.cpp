#include "desktop/controller/sync_hooks.hpp"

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

std::expected<std::optional<NotebookState>, std::string> run_launch_sync(Controller& controller,
                                                                         const Wire& settings,
                                                                         const NotebookVault& vault,
                                                                         const VaultKey& key) {
  const auto& services = controller.services();
  SyncRunOutcome outcome =
      run_bucket_sync(BucketSyncInput{settings,
                                      vault,
                                      key,
                                      services.secret_store,
                                      true,
                                      platform::sync_cache_path(services.data_dir),
                                      services.s3_transport,
                                      platform::own_changes_folder_path(services.data_dir),
                                      {}});
  if (outcome.pulled_state) return std::move(outcome.pulled_state);
  if (outcome.pushed_state) return std::move(outcome.pushed_state);
  return std::optional<NotebookState>();
}

}  // namespace tarnix::desktop
