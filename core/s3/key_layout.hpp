#pragma once
// Where the objects of one vault live in the bucket, and the listings built
// on ListObjectsV2: the vault folder, the access check and vault discovery.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/vault_id.hpp"
#include "core/media/media_id.hpp"
#include "core/s3/listed_object.hpp"
#include "core/s3/s3_transport.hpp"
#include "core/s3/settings_records.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

class S3Client;

// Paging guards: a bucket that keeps answering "truncated" stops after this
// many pages, or as soon as it hands out a token it handed out before.
inline constexpr std::size_t kMaxListingPages = 50'000;
// A vault-folder listing is capped at this many listed entries.
inline constexpr std::size_t kMaxListedEntries = 50'000;

// "<prefix>/tarnix-v1/<vault id>/" ("tarnix-v1/<vault id>/" without a prefix).
// `prefix` is normalised here (trimmed, "/" removed at both ends).
std::string vault_bucket_root(std::string_view prefix, const json::VaultId& vault_id);

// The key of a logical name: the checkpoint, a change record, a blob or a
// media file; none for anything else.
std::optional<std::string> sync_object_key(const S3Client& client, std::string_view logical_name);
std::string media_object_key(const S3Client& client, const MediaId& id);
// The logical name of a key of the client's vault folder, or none.
std::optional<std::string> logical_name_from_key(const S3Client& client, std::string_view key);

// Every object under `list_prefix` with a logical name, in the bucket's order.
// Fails with SyncBudgetExceeded past kMaxListedEntries entries or
// `max_pages` pages (also when a continuation token repeats).
std::expected<std::vector<ListedObject>, CoreError> list_vault_objects(
    const S3Client& client, std::string_view list_prefix, std::size_t max_pages = kMaxListingPages);

// Succeeds when the bucket answers a one-key listing readably.
std::expected<void, CoreError> check_bucket_access(const S3Client& client);

// The vault ids found under "<prefix>/tarnix-v1/", each once, in listing order.
std::expected<std::vector<json::VaultId>, CoreError> list_bucket_vault_ids(
    const S3SyncConfig& settings, const SecureString& secret_access_key,
    std::shared_ptr<S3Transport> transport, std::size_t max_pages = kMaxListingPages);

}  // namespace tarnix
