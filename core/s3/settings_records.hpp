#pragma once
// The bucket side of sync as records: the bucket settings (without and with
// the secret access key), the measured storage usage, and the record of the
// data-folder file "sync-settings.json".
//
// Writers: compact JSON text in declaration order (the file, the "config" of
// the S3 settings dialog) and, for the settings with their secret, an
// in-memory value that the pairing code writes canonically.
// Readers: every record accepts its object form and its array form. Readers
// over in-memory values (the settings file, command arguments) see a repeated
// member as its last occurrence; the text reader of the wire settings refuses
// it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"
#include "core/json/vault_id.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

// Settings of the S3-compatible bucket of one vault; never holds the secret.
struct S3SyncConfig {
  std::string endpoint;
  std::string region;
  std::string bucket;
  std::string prefix;  // may be empty: no prefix
  bool path_style = false;
  std::string access_key_id;
  std::optional<std::int64_t> soft_quota_bytes;
  // None: the built-in relay; "off": instant sync switched off; else a relay URL.
  std::optional<std::string> notify_url;

  friend bool operator==(const S3SyncConfig&, const S3SyncConfig&) = default;
};

// The same settings plus the secret access key, as a pairing document carries them.
struct S3WireConfig {
  std::string endpoint;
  std::string region;
  std::string bucket;
  std::string prefix;
  bool path_style = false;
  std::string access_key_id;
  SecureString secret_access_key;  // zeroed on release; never shown by debug text
  std::optional<std::int64_t> soft_quota_bytes;
  std::optional<std::string> notify_url;

  friend bool operator==(const S3WireConfig&, const S3WireConfig&) = default;
};

// Sizes and counts of a vault's objects in the bucket, as last measured.
struct BucketStorageUsage {
  std::int64_t checkpoint_bytes = 0;
  std::int64_t changes_bytes = 0;
  std::int64_t change_count = 0;
  std::int64_t blobs_bytes = 0;
  std::int64_t blob_count = 0;
  std::int64_t passkeys_bytes = 0;
  std::int64_t total_bytes = 0;
  std::optional<std::int64_t> soft_quota_bytes;
  std::int64_t measured_at = 0;  // ms since 1970-01-01 UTC

  friend bool operator==(const BucketStorageUsage&, const BucketStorageUsage&) = default;
};

// The sync-settings record of one vault: the content of "sync-settings.json".
struct Wire {
  json::VaultId vault_id;
  S3SyncConfig config;
  std::optional<BucketStorageUsage> usage;

  friend bool operator==(const Wire&, const Wire&) = default;
};

// S3SyncConfig <-> S3WireConfig (the secret is copied into secure storage).
S3SyncConfig sync_config_of(const S3WireConfig& wire);
S3WireConfig wire_config_of(const S3SyncConfig& config, std::string_view secret_access_key);

// ---- Writers ----------------------------------------------------------------

// Compact JSON text appended to `out`; optional members left out when none.
void write_s3_sync_config_json(const S3SyncConfig& config, std::string& out);
void write_bucket_storage_usage_json(const BucketStorageUsage& usage, std::string& out);
// The whole file text: {"kind":"s3","vaultID":<upper-case id>,"config":{...}[,"usage":{...}]}.
// Cannot fail.
void write_sync_settings_json(const Wire& settings, std::string& out);

// The value the pairing document places under "s3" (members sorted by the value type).
json::Value s3_wire_config_to_value(const S3WireConfig& config);

// ---- Readers on a node (object or array form) ---------------------------------

std::expected<S3SyncConfig, json::ReadError> read_s3_sync_config(json::Node node);
std::expected<S3WireConfig, json::ReadError> read_s3_wire_config(json::Node node);
std::expected<BucketStorageUsage, json::ReadError> read_bucket_storage_usage(json::Node node);
std::expected<Wire, json::ReadError> read_wire(json::Node node);

// ---- Readers on in-memory values (last repeated member wins) -------------------

std::expected<Wire, json::ReadError> wire_from_value(const json::Value& value);
std::expected<S3SyncConfig, json::ReadError> s3_sync_config_from_value(const json::Value& value);
// `value` must not be null (the caller handles a null "usage").
std::expected<BucketStorageUsage, json::ReadError> bucket_storage_usage_from_value(const json::Value& value);
// The argument "config" of the connection test: object or array form.
std::expected<S3SyncConfig, json::ReadError> s3_sync_config_from_argument(const json::Value& value);

// ---- Readers on whole JSON texts (repeated members refused) ----------------------

std::expected<S3SyncConfig, json::ReadError> read_s3_sync_config_json(std::span<const std::uint8_t> bytes);
std::expected<S3WireConfig, json::ReadError> read_s3_wire_config_json(std::span<const std::uint8_t> bytes);
std::expected<BucketStorageUsage, json::ReadError> read_bucket_storage_usage_json(
    std::span<const std::uint8_t> bytes);
std::expected<Wire, json::ReadError> read_wire_json(std::span<const std::uint8_t> bytes);

// ---- Diagnostic texts --------------------------------------------------------

// `S3SyncConfig { endpoint: "…", …, soft_quota_bytes: None, notify_url: Some("off") }`;
// nothing masked (the access key id is not a secret).
std::string debug_s3_sync_config(const S3SyncConfig& config);
// As above with `secret_access_key: <redacted>` between access_key_id and
// soft_quota_bytes: the secret never appears in a diagnostic text.
std::string debug_s3_wire_config(const S3WireConfig& config);
std::string debug_bucket_storage_usage(const BucketStorageUsage& usage);
std::string debug_wire(const Wire& settings);

}  // namespace tarnix
