#include "core/sync/recording_sync_store.hpp"

#include <utility>

namespace tarnix {

bool RecordingSyncStore::is_remote_store() const {
  return inner_->is_remote_store();
}

std::expected<bool, CoreError> RecordingSyncStore::head_checkpoint_object() const {
  return inner_->head_checkpoint_object();
}

std::expected<std::vector<ListedObject>, CoreError> RecordingSyncStore::list_sync_objects(
    SyncListScope scope) const {
  return inner_->list_sync_objects(scope);
}

std::expected<std::vector<std::uint8_t>, CoreError> RecordingSyncStore::get_sync_object(
    std::string_view name, std::uint64_t limit) const {
  return inner_->get_sync_object(name, limit);
}

std::expected<StoredObject, CoreError> RecordingSyncStore::put_sync_object(
    std::string_view name, std::span<const std::uint8_t> bytes) const {
  auto stored = inner_->put_sync_object(name, bytes);
  if (stored && stored->created) {
    written_.with([&](std::vector<WrittenObject>& list) {
      list.push_back(WrittenObject{std::string(name), bytes.size()});
    });
  }
  return stored;
}

std::expected<BucketStorageUsage, CoreError> RecordingSyncStore::measure_bucket_usage(
    std::optional<std::int64_t> soft_quota_bytes) const {
  return inner_->measure_bucket_usage(soft_quota_bytes);
}

std::vector<WrittenObject> RecordingSyncStore::take_written() {
  return written_.with([](std::vector<WrittenObject>& list) { return std::exchange(list, {}); });
}

}  // namespace tarnix
