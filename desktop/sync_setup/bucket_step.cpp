/*
 * Checks whether an S3 bucket can take a vault, and fetches the vault document from one. The check
 * compares vault ids, opens the local payload with the key, and then looks for a checkpoint: one
 * that exists must open too, and without one the access is tested instead. A failure ends the work
 * with a CoreError, except in measuring the usage, which only leaves that figure empty.
 */
#include "desktop/sync_setup/bucket_step.hpp"

#include "core/s3/key_layout.hpp"
#include "core/s3/s3_client.hpp"
#include "core/s3/sync_store.hpp"
#include "core/sync/checkpoint.hpp"
#include "core/sync/object_id.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"

namespace tarnix::desktop {

namespace {

CoreError multiple_vaults() {
  return CoreError(CoreErrorKind::SyncMultipleVaults);
}

std::optional<BucketStorageUsage> measure_quietly(const S3Client& client, const S3SyncConfig& settings) {
  auto usage = client.measure_bucket_usage(settings.soft_quota_bytes);
  if (!usage) return std::nullopt;
  return *usage;
}

}  // namespace

std::expected<BucketStepOutcome, CoreError> sync_bucket_step(
    S3SyncConfig settings, SecureString secret, NotebookVault vault, VaultKey key,
    std::optional<std::filesystem::path> cache_folder, std::shared_ptr<S3Transport> transport) {
  auto listed = list_bucket_vault_ids(settings, secret, transport);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // An empty bucket passes, and so does this vault's own id. One other id is enough to refuse,
  // even next to the right one.
  for (const auto& id : *listed) {
    if (id != vault.id) return std::unexpected(multiple_vaults());
  }
  S3Client client(settings, secret, transport, vault.id);

  // Declared outside the block so that the parsed state outlives the plain text, which is gone
  // before the requests below.
  std::optional<NotebookState> local;
  {
    auto plain = open_vault_payload(vault, key);
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto parsed = parse_notebook_state(*plain, vault.id);
    // `plain` is zeroed over its whole buffer when this block ends.
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    local = std::move(*parsed);
  }

  auto has_checkpoint = client.head_checkpoint_object();
  if (!has_checkpoint) return std::unexpected(std::move(has_checkpoint.error()));
  BucketStepOutcome outcome;
  if (*has_checkpoint) {
    auto store = std::make_shared<S3Client>(client);
    // It only reads the checkpoint: nothing is pushed, so no log is kept.
    SyncContext context{cache_folder, store, vault.id, key, {}, make_bucket_sync_runner(), {}};
    // A state with a cursor loads the checkpoint as its base, one without starts from it. `local`
    // is not returned, so the caller learns only whether this worked.
    auto opened =
        local->sync ? load_checkpoint_base(context, *local) : bootstrap_from_checkpoint(context, *local);
    if (!opened) return std::unexpected(std::move(opened.error()));
    outcome.usage = measure_quietly(client, settings);
    outcome.reset_cursor = false;
    return outcome;
  }
  if (auto access = check_bucket_access(client); !access) return std::unexpected(std::move(access.error()));
  outcome.usage = measure_quietly(client, settings);
  // A cursor without a checkpoint in this bucket gives true; a state that has no cursor gives
  // false.
  outcome.reset_cursor = local->sync.has_value();
  return outcome;
}

std::expected<RemoteCheckpoint, CoreError> fetch_remote_checkpoint(S3SyncConfig settings, SecureString secret,
                                                                   json::VaultId vault_id,
                                                                   std::shared_ptr<S3Transport> transport) {
  S3Client client(settings, std::move(secret), std::move(transport), vault_id);
  auto bytes = client.get_sync_object(kCheckpointObjectName, kCheckpointByteLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto document = parse_vault_document(std::span<const std::uint8_t>(*bytes));
  if (!document) return std::unexpected(std::move(document.error()));
  // The id inside the document is compared too, since where the object lies doesn't prove whose
  // vault it holds.
  if (document->id != vault_id) return std::unexpected(multiple_vaults());
  return RemoteCheckpoint{measure_quietly(client, settings), std::move(*document)};
}

}  // namespace tarnix::desktop
