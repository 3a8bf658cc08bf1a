// The SyncStore role of the bucket client.
#include "core/s3/bucket_usage.hpp"
#include "core/s3/key_layout.hpp"
#include "core/s3/s3_client.hpp"
#include "core/s3/s3_executor.hpp"
#include "core/s3/s3_settings.hpp"
#include "core/s3/s3_xml.hpp"

namespace tarnix {
namespace {

// The checkpoint's logical name starts with a capital, its bucket key in checkpoint_key does not,
// so the two must not be swapped.
constexpr std::string_view kCheckpointListedName = "Checkpoint.tarnixvault";

// The name is appended directly, so the separator has to come at the end of vault_bucket_root's
// result.
std::string checkpoint_key(const S3Client& client) {
  return vault_bucket_root(client.settings().prefix, client.vault_id()) + "checkpoint.tarnixvault";
}

// With "If-None-Match: *" the server answers 412 instead of replacing an existing object;
// put_sync_object leaves the header out only in its fallback.
S3HeaderMap octet_stream(bool create_only) {
  S3HeaderMap headers{{"Content-Type", "application/octet-stream"}};
  if (create_only) headers.emplace("If-None-Match", "*");
  return headers;
}

}  // namespace

// Only 404 counts as absence. A 403 or 500 becomes an error, so a bucket that cannot be read is
// not taken for one without a checkpoint.
std::expected<bool, CoreError> S3Client::head_checkpoint_object() const {
  auto response = execute_signed_s3_request(*this, "HEAD", checkpoint_key(*this), {}, {}, {}, kS3ShortAnswer);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status == 200) return true;
  if (response->status == 404) return false;
  return std::unexpected(map_s3_error_response(*response));
}

std::expected<std::vector<ListedObject>, CoreError> S3Client::list_sync_objects(SyncListScope scope) const {
  const std::string root = vault_bucket_root(settings().prefix, vault_id());
  if (scope == SyncListScope::All) return list_vault_objects(*this, root);
  if (scope != SyncListScope::Checkpoint) return list_vault_objects(*this, root + "changes/");

  // One HEAD stands in for a listing: 404 gives an empty list, 200 a single entry built from the
  // headers.
  auto response = execute_signed_s3_request(*this, "HEAD", checkpoint_key(*this), {}, {}, {}, kS3ShortAnswer);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status == 404) return std::vector<ListedObject>{};
  if (response->status != 200) return std::unexpected(map_s3_error_response(*response));
  ListedObject entry;
  entry.name = std::string(kCheckpointListedName);
  // A length that does not parse is stored as 0; without the header the entry keeps its default
  // size.
  if (const auto length = find_response_header(response->headers, "Content-Length"))
    entry.size = parse_s3_signed_decimal(trim_s3_text(*length)).value_or(0);
  entry.etag = find_response_header(response->headers, "ETag");
  return std::vector<ListedObject>{std::move(entry)};
}

std::expected<std::vector<std::uint8_t>, CoreError> S3Client::get_sync_object(std::string_view name,
                                                                              std::uint64_t limit) const {
  // Drops the received count; a caller that needs it calls read_sync_object itself.
  return std::move(read_sync_object(name, limit).bytes);
}

SyncObjectRead S3Client::read_sync_object(std::string_view name, std::uint64_t limit) const {
  SyncObjectRead read;
  const auto key = sync_object_key(*this, name);
  // A refused name ends here before any request, so received stays 0.
  if (!key) {
    read.bytes = std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
    return read;
  }
  // The transport stops the body past `limit`, so a read never holds more.
  auto response =
      execute_signed_s3_request(*this, "GET", *key, {}, {}, {}, s3_object_answer(limit), &read.received);
  if (!response) {
    read.bytes = std::unexpected(std::move(response.error()));
  } else if (response->status == 200) {
    // The limit is inclusive: with limit 100, a body of 100 bytes is returned and one of 101 gives
    // ObjectTooLarge.
    if (response->body.size() > limit) {
      read.bytes = std::unexpected(CoreError(CoreErrorKind::ObjectTooLarge));
    } else {
      read.bytes = std::move(response->body);
    }
  } else if (response->status == 404) {
    read.bytes = std::unexpected(CoreError(CoreErrorKind::SyncUnavailable));
  } else {
    read.bytes = std::unexpected(map_s3_error_response(*response));
  }
  return read;
}

// Tries a conditional PUT and, only when the server answers 501, a HEAD followed by a plain PUT.
// `created` is true just when one of the two PUTs got 200 or 201.
std::expected<StoredObject, CoreError> S3Client::put_sync_object(std::string_view name,
                                                                 std::span<const std::uint8_t> bytes) const {
  const auto key = sync_object_key(*this, name);
  if (!key) return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
  auto first = execute_signed_s3_request(*this, "PUT", *key, {}, octet_stream(true), bytes, kS3ShortAnswer);
  if (!first) return std::unexpected(std::move(first.error()));
  const std::uint16_t status = first->status;
  if (status == 200 || status == 201) return StoredObject{find_response_header(first->headers, "ETag"), true};
  // 412 is a normal outcome: the object was there already, and its ETag is passed on if the answer
  // has one.
  if (status == 412) return StoredObject{find_response_header(first->headers, "ETag"), false};
  if (status != 501) return std::unexpected(map_s3_error_response(*first));

  // No conditional writes here: look first, then write plainly (not atomic).
  auto head = execute_signed_s3_request(*this, "HEAD", *key, {}, {}, {}, kS3ShortAnswer);
  if (!head) return std::unexpected(std::move(head.error()));
  if (head->status == 200) return StoredObject{find_response_header(head->headers, "ETag"), false};
  // Only a clear 404 opens the way to the plain PUT, which would overwrite; a 403, say, stops
  // here.
  if (head->status != 404) return std::unexpected(map_s3_error_response(*head));
  auto second = execute_signed_s3_request(*this, "PUT", *key, {}, octet_stream(false), bytes, kS3ShortAnswer);
  if (!second) return std::unexpected(std::move(second.error()));
  if (second->status == 200 || second->status == 201)
    return StoredObject{find_response_header(second->headers, "ETag"), true};
  return std::unexpected(map_s3_error_response(*second));
}

// A failed listing is returned as an error, not as zero usage, which would look like an empty
// vault.
std::expected<BucketStorageUsage, CoreError> S3Client::measure_bucket_usage(
    std::optional<std::int64_t> soft_quota_bytes) const {
  auto listed = list_sync_objects(SyncListScope::All);
  if (!listed) return std::unexpected(std::move(listed.error()));
  return usage_from_listing(*listed, soft_quota_bytes, now());
}

}  // namespace tarnix
