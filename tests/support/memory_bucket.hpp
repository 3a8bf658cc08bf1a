#pragma once
// An S3 bucket in memory behind the S3Transport interface, so the real
// S3Client runs against it: path-style GET, HEAD and PUT of objects,
// create-only PUT ("If-None-Match: *" answered 412) or a 501 mode without
// conditional writes, and ListObjectsV2 with small pages. Every request is
// logged; hooks can inject faults and let a scheduler interleave devices.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/s3/s3_transport.hpp"

namespace tarnix::testing_support {

enum class BucketFault {
  None,
  Status500,       // answered 500 without touching the bucket
  StoreThenLose,   // a PUT is stored, but its answer is lost (Network)
  Answer412,       // a PUT is answered 412 although nothing was stored
  ListStopEarly,   // a listing page claims to be the last one
  ListOmitNewest,  // a listing page leaves out the most recently stored key
  Unreachable,     // no answer at all: the connection is refused (Network)
};

struct BucketRequest {
  std::string method;
  std::string key;  // the object key; empty for a listing
  bool listing = false;
};

class MemoryBucket final : public S3Transport {
 public:
  std::expected<S3Response, CoreError> send_s3_request(const S3Request& request) override;

  bool conditional_put = true;  // false: create-only PUTs are answered 501
  std::size_t page_size = 1000;
  std::function<void(const BucketRequest&)> before_request;  // outside the lock
  std::function<BucketFault(const BucketRequest&)> fault;

  // A bucket with the same objects, write order and settings; no hooks, an empty log.
  std::shared_ptr<MemoryBucket> copy() const;
  std::map<std::string, std::vector<std::uint8_t>> objects() const;  // key -> bytes
  std::vector<BucketRequest> take_log();
  void erase(const std::string& key);
  // PUTs that replaced a key's bytes with other bytes.
  std::size_t overwrites() const;

 private:
  S3Response answer(const S3Request& request, const BucketRequest& what, BucketFault fault);

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::uint8_t>> objects_;
  std::map<std::string, std::uint64_t> sequence_;
  std::uint64_t next_sequence_ = 0;
  std::vector<BucketRequest> log_;
  std::size_t overwrites_ = 0;
};

}  // namespace tarnix::testing_support
