#pragma once
// The service bundle the controller is built from, fixed after construction.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/s3/s3_transport.hpp"
#include "core/sync/sync_context.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/dialog_port.hpp"
#include "desktop/editor_bridge/ui_port.hpp"
#include "platform/base/services.hpp"
#include "platform/relay/notify_relay.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnix::desktop {

// Where the media side stands, as the test seam below is told.
enum class MediaStep {
  binding,  // a bind of the media store is about to take the store's lock
  opening,  // a bind holds the store's lock and is about to open the vault's store
  bound,    // a range read has its store and is about to read
};

struct ControllerServices {
  std::filesystem::path data_dir;
  std::shared_ptr<platform::LocalUnlock> local_unlock;
  std::shared_ptr<platform::SecretStore> secret_store;
  std::shared_ptr<platform::OwnerAuthenticator> owner_authenticator;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::SystemInfo> system_info;
  std::shared_ptr<UiPort> ui;
  std::shared_ptr<DialogPort> dialogs;  // empty in tests without dialogs
  std::shared_ptr<platform::QrCameraScanner> camera;
  std::shared_ptr<platform::VideoRecorder> recorder;
  std::shared_ptr<platform::NotifyRelay> relay;  // none: instant sync is not available
  std::shared_ptr<S3Transport> s3_transport;     // self-test runs only
  bool self_test = false;

  // The framework's runtime (tasks started off any runtime land here), the
  // blocking pool and the clock of every timing rule.
  std::shared_ptr<platform::Runtime> runtime;
  std::shared_ptr<platform::BlockingPool> blocking;
  // The video file jobs (imports, exports, statuses): a pool of their own, so
  // a sync run or a save holding `blocking` never keeps a video waiting, nor
  // a long import the saves; none: `blocking`.
  std::shared_ptr<platform::BlockingPool> media_blocking;
  std::shared_ptr<platform::Clock> clock;
  // Largest vault file ever written; tests lower it.
  std::uint64_t vault_write_limit = kVaultFileLimit;
  // What one push and one pull of a sync run may read and expand; tests
  // lower them.
  SyncBudgets sync_budgets;
  // Test seam: runs first in every save job on the blocking pool (a test makes
  // it throw to stand for a job that ends without a result).
  std::function<void()> on_save_job_start;
  // Test seam: told the options of every sync run as it starts.
  std::function<void(bool foreground, bool block_editing, bool background)> on_sync_run_start;
  // Test seam: told by every bind of the media store just before it takes the
  // store's lock, and by every range read once its store is bound (a test
  // holds a reader there to let a lock overtake it).
  std::function<void(MediaStep)> on_media_step;
};

}  // namespace tarnix::desktop
