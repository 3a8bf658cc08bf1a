/*
 * Keeps sync objects in a map and answers the store interface from it, with faults on demand. The
 * head, list, get and put calls pass through begin, which runs the hooks and logs the request, and
 * then do their work under the mutex. A put never replaces an existing name; put_raw does, and it
 * skips the name check, the hooks and the log. objects_ and sequence_ must hold the same names,
 * since listing looks up each object's sequence number.
 */
#include "tests/support/memory_sync_store.hpp"

#include <algorithm>
#include <utility>

#include "core/s3/bucket_usage.hpp"
#include "core/sync/object_id.hpp"

namespace tarnix::testing_support {
namespace {

CoreError server_error() {
  return CoreError::s3_http_failure(500, "InternalError");
}

// The names that get and put accept: the checkpoint, or a hashed name with the change or blob
// extension.
bool known_name(std::string_view name) {
  return name == kCheckpointObjectName || is_hashed_object_name(name, kChangeExtension) ||
         is_hashed_object_name(name, kBlobExtension);
}

}  // namespace

// Both hooks run without the mutex, so they may call the store's own methods. The request is
// logged before its fault is chosen, so failed requests appear in the log too.
StoreFault MemorySyncStore::begin(StoreOp op, std::string_view name) const {
  const StoreRequest request{op, std::string(name)};
  if (before_request) before_request(request);
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
  }
  return fault ? fault(request) : StoreFault::None;
}

std::expected<bool, CoreError> MemorySyncStore::head_checkpoint_object() const {
  if (begin(StoreOp::Head, {}) == StoreFault::Fail) return std::unexpected(server_error());
  std::lock_guard lock(mutex_);
  return objects_.contains(std::string(kCheckpointObjectName));
}

std::expected<std::vector<ListedObject>, CoreError> MemorySyncStore::list_sync_objects(
    SyncListScope scope) const {
  const StoreFault f = begin(StoreOp::List, {});
  if (f == StoreFault::Fail) return std::unexpected(server_error());
  std::lock_guard lock(mutex_);
  std::vector<ListedObject> out;
  std::string newest;
  std::uint64_t newest_seq = 0;
  for (const auto& [name, bytes] : objects_) {
    const bool change = is_hashed_object_name(name, kChangeExtension);
    if (scope == SyncListScope::Checkpoint && name != kCheckpointObjectName) continue;
    if (scope == SyncListScope::Changes && !change) continue;
    out.push_back(ListedObject{name, static_cast<std::int64_t>(bytes.size()), std::nullopt, std::nullopt});
    // Compares just the objects that passed the scope filter, so the newest name is the newest of
    // this listing, not of the whole store.
    if (sequence_.at(name) >= newest_seq) {
      newest_seq = sequence_.at(name);
      newest = name;
    }
  }
  // Cuts entries off the end, rounding down: five become two, and a single one leaves an empty
  // list that still counts as success.
  if (f == StoreFault::ListStopEarly) out.resize(out.size() / 2);
  if (f == StoreFault::ListOmitNewest)
    std::erase_if(out, [&](const ListedObject& o) { return o.name == newest; });
  return out;
}

std::expected<std::vector<std::uint8_t>, CoreError> MemorySyncStore::get_sync_object(
    std::string_view name, std::uint64_t limit) const {
  // Refused before begin, so a bad name reaches neither the hooks nor the log.
  if (!known_name(name)) return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
  const StoreFault f = begin(StoreOp::Get, name);
  if (f == StoreFault::Fail) return std::unexpected(server_error());
  // The same error as for a name that is not there, while the object itself stays stored.
  if (f == StoreFault::AnswerMissing) return std::unexpected(CoreError(CoreErrorKind::SyncUnavailable));
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(std::string(name));
  if (found == objects_.end()) return std::unexpected(CoreError(CoreErrorKind::SyncUnavailable));
  // An object of exactly `limit` bytes is still returned.
  if (found->second.size() > limit) return std::unexpected(CoreError(CoreErrorKind::ObjectTooLarge));
  return found->second;
}

std::expected<StoredObject, CoreError> MemorySyncStore::put_sync_object(
    std::string_view name, std::span<const std::uint8_t> bytes) const {
  if (!known_name(name)) return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
  const StoreFault f = begin(StoreOp::Put, name);
  if (f == StoreFault::Fail) return std::unexpected(server_error());
  if (f == StoreFault::Refuse412) return StoredObject{std::nullopt, false};
  std::lock_guard lock(mutex_);
  const std::string key(name);
  const auto found = objects_.find(key);
  // An existing name is left as it is, even when the bytes are the same, and the false flag tells
  // the caller that nothing was written.
  if (found != objects_.end()) return StoredObject{std::nullopt, false};
  objects_.emplace(key, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  sequence_[key] = ++next_sequence_;
  // Tested after the store, so a retry finds the name taken and gets the false flag, not an error.
  if (f == StoreFault::StoreThenFail)
    return std::unexpected(CoreError(CoreErrorKind::Network, "answer lost"));
  return StoredObject{"\"etag\"", true};
}

std::expected<BucketStorageUsage, CoreError> MemorySyncStore::measure_bucket_usage(
    std::optional<std::int64_t> soft_quota_bytes) const {
  // Goes through the normal listing, so it is logged as a List, and listing faults make it fail or
  // measure too little.
  auto listed = list_sync_objects(SyncListScope::All);
  if (!listed) return std::unexpected(listed.error());
  return usage_from_listing(*listed, soft_quota_bytes);
}

std::map<std::string, std::vector<std::uint8_t>> MemorySyncStore::objects() const {
  std::lock_guard lock(mutex_);
  return objects_;
}

std::vector<StoreRequest> MemorySyncStore::take_log() {
  std::lock_guard lock(mutex_);
  return std::exchange(log_, {});
}

void MemorySyncStore::put_raw(const std::string& name, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(name);
  // The comparison has to come before the move below, which gives up the contents of `bytes`.
  if (found != objects_.end() && found->second != bytes) ++overwrites_;
  objects_[name] = std::move(bytes);
  sequence_[name] = ++next_sequence_;
}

void MemorySyncStore::erase(const std::string& name) {
  std::lock_guard lock(mutex_);
  objects_.erase(name);
  sequence_.erase(name);
}

std::size_t MemorySyncStore::overwrites() const {
  std::lock_guard lock(mutex_);
  return overwrites_;
}

}  // namespace tarnix::testing_support
