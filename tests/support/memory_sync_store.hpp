#pragma once
// A bucket in memory behind the SyncStore interface, for engine tests: every
// request is logged, a hook can inject faults, and a second hook runs before
// each request so a scheduler can interleave several devices.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/s3/sync_store.hpp"

namespace tarnix::testing_support {

enum class StoreOp { Capability, Head, List, Get, Put, Usage };

struct StoreRequest {
  StoreOp op;
  std::string name;  // empty for head, list and usage
};

enum class StoreFault {
  None,
  Fail,            // the request fails before reaching the bucket (an S3 500)
  StoreThenFail,   // a put stores the object, but its answer is lost
  Refuse412,       // a put is answered 412 although nothing was stored
  ListStopEarly,   // a listing returns only its first half
  ListOmitNewest,  // a listing leaves out the most recently stored key
  AnswerMissing,   // a get is answered as for a key the bucket does not hold
};

class MemorySyncStore final : public SyncStore {
 public:
  bool is_remote_store() const override { return true; }
  std::expected<bool, CoreError> head_checkpoint_object() const override;
  std::expected<std::vector<ListedObject>, CoreError> list_sync_objects(SyncListScope scope) const override;
  std::expected<std::vector<std::uint8_t>, CoreError> get_sync_object(std::string_view name,
                                                                      std::uint64_t limit) const override;
  std::expected<StoredObject, CoreError> put_sync_object(std::string_view name,
                                                         std::span<const std::uint8_t> bytes) const override;
  std::expected<BucketStorageUsage, CoreError> measure_bucket_usage(
      std::optional<std::int64_t> soft_quota_bytes) const override;

  // Runs before each request (outside the store's lock).
  std::function<void(const StoreRequest&)> before_request;
  // Chooses a fault for a request; none by default.
  std::function<StoreFault(const StoreRequest&)> fault;

  // Snapshot helpers (thread-safe).
  std::map<std::string, std::vector<std::uint8_t>> objects() const;
  std::vector<StoreRequest> take_log();
  void put_raw(const std::string& name, std::vector<std::uint8_t> bytes);
  void erase(const std::string& name);
  // Puts that found a key with other bytes and replaced them; must stay 0.
  std::size_t overwrites() const;

 private:
  StoreFault begin(StoreOp op, std::string_view name) const;

  mutable std::mutex mutex_;
  mutable std::map<std::string, std::vector<std::uint8_t>> objects_;
  mutable std::map<std::string, std::uint64_t> sequence_;
  mutable std::uint64_t next_sequence_ = 0;
  mutable std::vector<StoreRequest> log_;
  std::size_t overwrites_ = 0;
};

}  // namespace tarnix::testing_support
