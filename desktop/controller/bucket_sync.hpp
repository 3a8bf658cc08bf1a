#pragma once
// One sync run against the bucket of the open vault, on a blocking thread:
// push the notebook's local changes as change records and, when asked, pull
// the records other devices stored. Every failure is an outcome with a
// status text; the run never writes the vault file or the settings.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/notebook_state.hpp"
#include "core/s3/s3_transport.hpp"
#include "core/s3/settings_records.hpp"
#include "core/sync/recording_sync_store.hpp"
#include "core/sync/sync_context.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"
#include "platform/base/services.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kSyncUnavailableText = "Sync unavailable. Changes saved locally.";
inline constexpr std::string_view kBucketOtherVaultText = "S3 / R2 bucket belongs to a different vault.";
inline constexpr std::string_view kMissingCredentialsText =
    "Missing S3 credentials. Open File \xE2\x86\x92 Sync Settings\xE2\x80\xA6";
inline constexpr std::string_view kPushedText = "Local changes saved to S3 / R2";
inline constexpr std::string_view kUpToDateText = "S3 / R2 sync up to date";
inline constexpr std::string_view kSyncErrorPrefix = "S3 / R2 sync error: ";
// A pull that goes on in the next run.
inline constexpr std::string_view kPullGoesOnText = "Syncing notes\xE2\x80\xA6";

struct SyncRunOutcome {
  // Push-only runs: the cursor after the push when it changed (or is the first).
  std::optional<SyncCursor> cursor;
  // Pull runs: the notebook before pushing, after the push, after the pull.
  std::optional<NotebookState> local_state;
  std::optional<NotebookState> pushed_state;
  std::optional<NotebookState> pulled_state;
  // Every object this run newly created in the bucket, in order.
  std::vector<WrittenObject> stored_objects;
  std::string status_text = std::string(kSyncUnavailableText);
  // Applied-set entries the pull added.
  std::set<std::string> pulled_change_ids;
  // Listed change records the pull left for the next run (its budgets ran
  // out); once this run's result is stored, the next run starts at once.
  std::size_t pull_left = 0;
  // The own changes of the stored vault (see core/sync/own_changes.hpp) and
  // of this run's push that the run settled: those its pushed cursor holds
  // (every cursor of the run holds them) and those gone from the bucket. The
  // write-back that keeps a cursor of the run removes them; any other id the
  // vault noted stays noted.
  std::vector<std::string> own_changes_handled;
};

struct BucketSyncInput {
  Wire settings;
  NotebookVault vault;
  VaultKey key;
  std::shared_ptr<platform::SecretStore> secret_store;
  bool pull = false;
  std::optional<std::filesystem::path> cache_folder;
  std::shared_ptr<S3Transport> transport_override;  // self-test runs only
  // Where an earlier version kept the ids of this device's own change
  // records beside the vault: what it left there is removed.
  std::optional<std::filesystem::path> old_own_changes_folder = {};
  SyncBudgets budgets;
  // Writes the ids of the change records the push is about to store into the
  // stored vault; none: nothing is noted.
  std::function<std::expected<void, CoreError>(const std::vector<std::string>&)> note_own_changes = {};
};

// Blocks for the whole run; call it on the blocking pool.
SyncRunOutcome run_bucket_sync(BucketSyncInput input);

}  // namespace tarnix::desktop
