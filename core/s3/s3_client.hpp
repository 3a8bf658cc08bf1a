#pragma once
// The bucket client of one vault. It answers for the two roles the rest of
// the program uses: the sync engine's SyncStore and the media code's
// MediaObjectStore. A client is built with every member filled and never
// changed afterwards (but for the signing key it keeps for reuse); several
// threads may use it at once.

#include <chrono>
#include <functional>
#include <memory>

#include "core/json/vault_id.hpp"
#include "core/s3/media_object_store.hpp"
#include "core/s3/s3_transport.hpp"
#include "core/s3/settings_records.hpp"
#include "core/s3/sigv4_key.hpp"
#include "core/s3/sync_store.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

// The wall-clock source of the signing time; empty means the system clock.
using S3WallClock = std::function<std::chrono::system_clock::time_point()>;

class S3Client final : public SyncStore, public MediaObjectStore {
 public:
  S3Client(S3SyncConfig settings, SecureString secret_access_key, std::shared_ptr<S3Transport> transport,
           json::VaultId vault_id, S3WallClock wall_clock = {});

  const S3SyncConfig& settings() const { return settings_; }
  // Used as stored: never trimmed.
  const SecureString& secret_access_key() const { return secret_access_key_; }
  S3Transport& transport() const { return *transport_; }
  const std::shared_ptr<S3Transport>& transport_handle() const { return transport_; }
  const json::VaultId& vault_id() const { return vault_id_; }
  std::chrono::system_clock::time_point now() const;
  // The signing key of the latest requests, reused while the day stays the same.
  SigV4KeyCache& signing_keys() const { return signing_keys_; }

  // ---- SyncStore ----
  bool is_remote_store() const override { return true; }
  std::expected<bool, CoreError> head_checkpoint_object() const override;
  std::expected<std::vector<ListedObject>, CoreError> list_sync_objects(SyncListScope scope) const override;
  std::expected<std::vector<std::uint8_t>, CoreError> get_sync_object(std::string_view name,
                                                                      std::uint64_t limit) const override;
  SyncObjectRead read_sync_object(std::string_view name, std::uint64_t limit) const override;
  std::expected<StoredObject, CoreError> put_sync_object(std::string_view name,
                                                         std::span<const std::uint8_t> bytes) const override;
  std::expected<BucketStorageUsage, CoreError> measure_bucket_usage(
      std::optional<std::int64_t> soft_quota_bytes) const override;

  // ---- MediaObjectStore ----
  std::expected<std::optional<std::uint64_t>, CoreError> head_media_object(const MediaId& id) const override;
  std::expected<std::vector<std::uint8_t>, CoreError> get_media_range(const MediaId& id, std::uint64_t first,
                                                                      std::uint64_t length) const override;
  std::expected<void, CoreError> put_media_object(const MediaId& id,
                                                  std::span<const std::uint8_t> bytes) const override;
  std::expected<std::string, CoreError> create_media_upload(const MediaId& id) const override;
  std::expected<std::string, CoreError> upload_media_part(const MediaId& id, std::string_view upload_id,
                                                          std::uint32_t part_number,
                                                          std::span<const std::uint8_t> bytes) const override;
  std::expected<std::optional<std::vector<UploadedPart>>, CoreError> list_media_upload_parts(
      const MediaId& id, std::string_view upload_id) const override;
  std::expected<void, CoreError> complete_media_upload(const MediaId& id, std::string_view upload_id,
                                                       std::span<const UploadedPart> parts) const override;
  std::expected<void, CoreError> abort_media_upload(const MediaId& id,
                                                    std::string_view upload_id) const override;

 private:
  S3SyncConfig settings_;
  SecureString secret_access_key_;
  std::shared_ptr<S3Transport> transport_;
  json::VaultId vault_id_;
  S3WallClock wall_clock_;
  mutable SigV4KeyCache signing_keys_;
};

}  // namespace tarnix
