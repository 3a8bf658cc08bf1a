/*
 * Passes each call on to the wrapped store and, after a put that created its object, notes the
 * name, the size and the calling thread's put order key. Puts running at the same time may append
 * in any order. take_written later empties the list and sorts the keyed entries back into place.
 */
#include "core/sync/recording_sync_store.hpp"

#include <algorithm>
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

SyncObjectRead RecordingSyncStore::read_sync_object(std::string_view name, std::uint64_t limit) const {
  return inner_->read_sync_object(name, limit);
}

std::expected<StoredObject, CoreError> RecordingSyncStore::put_sync_object(
    std::string_view name, std::span<const std::uint8_t> bytes) const {
  auto stored = inner_->put_sync_object(name, bytes);
  // A failed put, or one that found the object already present, leaves no entry.
  if (stored && stored->created) {
    written_.with([&](std::vector<Entry>& list) {
      list.push_back(Entry{WrittenObject{std::string(name), bytes.size()}, current_put_order()});
    });
  }
  return stored;
}

std::expected<BucketStorageUsage, CoreError> RecordingSyncStore::measure_bucket_usage(
    std::optional<std::int64_t> soft_quota_bytes) const {
  return inner_->measure_bucket_usage(soft_quota_bytes);
}

std::vector<WrittenObject> RecordingSyncStore::take_written() {
  // The list is swapped for an empty one inside the guard, so a put recorded afterwards waits for
  // the next take.
  std::vector<Entry> entries =
      written_.with([](std::vector<Entry>& list) { return std::exchange(list, {}); });
  // A push's puts are the only ones with a key, and no other put runs
  // beside them: each run of keyed entries is one or more pushes, in order.
  auto keyed = [](const Entry& entry) { return entry.order.has_value(); };
  for (auto first = entries.begin(); first != entries.end();) {
    first = std::find_if(first, entries.end(), keyed);
    const auto last = std::find_if_not(first, entries.end(), keyed);
    // Only keyed entries lie in this range, so both orders hold a value. Keys (2,1), (2,0), none,
    // (3,0) become (2,0), (2,1), none, (3,0): an entry without a key stays put and nothing is
    // sorted across it.
    std::stable_sort(first, last, [](const Entry& a, const Entry& b) { return *a.order < *b.order; });
    first = last;
  }
  std::vector<WrittenObject> written;
  written.reserve(entries.size());
  for (Entry& entry : entries) written.push_back(std::move(entry.object));
  return written;
}

}  // namespace tarnix
