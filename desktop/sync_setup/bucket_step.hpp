#pragma once
// Examining a bucket before the open vault adopts it, and reading the vault
// document a bucket holds for a known vault. Both block for their requests:
// run them on the blocking pool. Neither writes to the bucket or the disk.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/json/vault_id.hpp"
#include "core/s3/s3_transport.hpp"
#include "core/s3/settings_records.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix::desktop {

struct BucketStepOutcome {
  std::optional<BucketStorageUsage> usage;  // none when the measurement failed
  // The bucket has no checkpoint but the local state carries a cursor: the
  // caller removes it before storing the new settings.
  bool reset_cursor = false;
};

struct RemoteCheckpoint {
  std::optional<BucketStorageUsage> usage;
  NotebookVault vault;
};

// Refuses a bucket holding another vault's folder, checks the credentials and,
// when a checkpoint of this vault exists, that it opens with this key.
std::expected<BucketStepOutcome, CoreError> sync_bucket_step(
    S3SyncConfig settings, SecureString secret, NotebookVault vault, VaultKey key,
    std::optional<std::filesystem::path> cache_folder, std::shared_ptr<S3Transport> transport);

std::expected<RemoteCheckpoint, CoreError> fetch_remote_checkpoint(S3SyncConfig settings, SecureString secret,
                                                                   json::VaultId vault_id,
                                                                   std::shared_ptr<S3Transport> transport);

}  // namespace tarnix::desktop
