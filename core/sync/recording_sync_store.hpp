#pragma once
// A SyncStore that forwards to the bucket's store and records every object
// its puts newly created, so a sync run can announce them afterwards.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/s3/sync_store.hpp"
#include "core/sync/put_order.hpp"
#include "core/util/guarded.hpp"

namespace tarnix {

struct WrittenObject {
  std::string name;  // logical name as given to the put
  std::uint64_t size = 0;

  friend bool operator==(const WrittenObject&, const WrittenObject&) = default;
};

class RecordingSyncStore final : public SyncStore {
 public:
  explicit RecordingSyncStore(std::shared_ptr<SyncStore> inner) : inner_(std::move(inner)) {}

  bool is_remote_store() const override;
  std::expected<bool, CoreError> head_checkpoint_object() const override;
  std::expected<std::vector<ListedObject>, CoreError> list_sync_objects(SyncListScope scope) const override;
  std::expected<std::vector<std::uint8_t>, CoreError> get_sync_object(std::string_view name,
                                                                      std::uint64_t limit) const override;
  SyncObjectRead read_sync_object(std::string_view name, std::uint64_t limit) const override;
  std::expected<StoredObject, CoreError> put_sync_object(std::string_view name,
                                                         std::span<const std::uint8_t> bytes) const override;
  std::expected<BucketStorageUsage, CoreError> measure_bucket_usage(
      std::optional<std::int64_t> soft_quota_bytes) const override;

  // Moves the recorded list out, leaving it empty: in the order the puts
  // were made, a push's puts in the order its stores made in turn would
  // have made them, however many ran at a time.
  std::vector<WrittenObject> take_written();

 private:
  struct Entry {
    WrittenObject object;
    std::optional<PutOrderKey> order;
  };
  std::shared_ptr<SyncStore> inner_;
  mutable Guarded<std::vector<Entry>> written_;
};

}  // namespace tarnix
