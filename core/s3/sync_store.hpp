#pragma once
// The sync engine's view of the bucket: six operations on logical object
// names ("Checkpoint.tarnixvault", change records, blobs).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/s3/listed_object.hpp"
#include "core/s3/settings_records.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// What list_sync_objects lists.
enum class SyncListScope : std::uint8_t {
  All = 0,         // the whole vault folder
  Checkpoint = 1,  // the checkpoint alone (found by a HEAD request)
  Changes = 2,     // the change records
};

// The result of a create-only write.
struct StoredObject {
  std::optional<std::string> etag;  // the ETag of the answer that ended the write, quotes included
  bool created = false;             // false: an object of that name was there and was left untouched

  friend bool operator==(const StoredObject&, const StoredObject&) = default;
};

// One read of an object and what it cost on the wire.
struct SyncObjectRead {
  std::expected<std::vector<std::uint8_t>, CoreError> bytes = std::vector<std::uint8_t>{};
  // The answer body bytes the read took in, whatever its outcome (an error
  // answer's text, or a body refused or broken off part way, counts too).
  std::uint64_t received = 0;
};

// The checkpoint size limit the engine passes to get_sync_object: 128 MiB.
inline constexpr std::uint64_t kCheckpointByteLimit = 134'217'728;

class SyncStore {
 public:
  virtual ~SyncStore() = default;

  // Whether the store is a remote bucket; a bucket store answers true and
  // sends nothing.
  virtual bool is_remote_store() const = 0;
  // Whether the checkpoint object exists.
  virtual std::expected<bool, CoreError> head_checkpoint_object() const = 0;
  // The objects of the scope under their logical names, in the bucket's order.
  virtual std::expected<std::vector<ListedObject>, CoreError> list_sync_objects(
      SyncListScope scope) const = 0;
  // The object's bytes; ObjectTooLarge above `limit`, SyncUnavailable when
  // missing, SyncInvalidRevision for a name that is no sync object.
  virtual std::expected<std::vector<std::uint8_t>, CoreError> get_sync_object(std::string_view name,
                                                                              std::uint64_t limit) const = 0;
  // get_sync_object with the bytes it took in. A store that reads from no
  // wire takes in what it gives.
  virtual SyncObjectRead read_sync_object(std::string_view name, std::uint64_t limit) const {
    SyncObjectRead read{get_sync_object(name, limit)};
    if (read.bytes) read.received = read.bytes->size();
    return read;
  }
  // Create-only write: an existing object is left as it is (created false).
  virtual std::expected<StoredObject, CoreError> put_sync_object(
      std::string_view name, std::span<const std::uint8_t> bytes) const = 0;
  // The usage of the whole vault folder, with the given soft quota.
  virtual std::expected<BucketStorageUsage, CoreError> measure_bucket_usage(
      std::optional<std::int64_t> soft_quota_bytes) const = 0;
};

}  // namespace tarnix
