#pragma once
// The self-test's in-memory bucket behind the S3 transport: path-style object
// GET, HEAD and PUT (with the conditional create "If-None-Match: *") and
// ListObjectsV2 with prefix, "/" delimiter and continuation tokens. It checks
// that every request carries the SigV4 headers (without verifying them), can
// delay every answer, can refuse conditional writes with 501 and pages
// listings by an adjustable page size.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/s3/s3_transport.hpp"
#include "core/s3/settings_records.hpp"
#include "core/util/guarded.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kMissingSigV4Headers = "Missing SigV4 headers on S3 request.";
// The secret access key the self-test pairs with its bucket settings.
inline constexpr std::string_view kSelfTestSecretAccessKey = "demo-r2-hidden-val-5930418627";

class MockBucket final : public S3Transport {
 public:
  using Objects = std::map<std::string, std::vector<std::uint8_t>>;

  std::expected<S3Response, CoreError> send_s3_request(const S3Request& request) override;

  void set_page_size(std::size_t size) { page_size_.store(size); }
  void set_delay_ms(std::uint64_t delay) { delay_ms_.store(delay); }
  void set_no_conditional_writes(bool on) { no_conditional_writes_.store(on); }
  // The objects, under the bucket's lock.
  Guarded<Objects>::Lock objects() { return objects_.lock(); }
  // Each read once per request.
  std::size_t page_size_for_request() const { return page_size_.load(); }
  std::uint64_t delay_ms_for_request() const { return delay_ms_.load(); }
  bool no_conditional_writes_for_request() const { return no_conditional_writes_.load(); }

 private:
  Guarded<Objects> objects_;
  std::atomic<std::size_t> page_size_{1000};
  std::atomic<std::uint64_t> delay_ms_{0};
  std::atomic<bool> no_conditional_writes_{false};
};

// The bucket's single operation, named as the transport's answer.
std::expected<S3Response, CoreError> answer_mock_s3_request(MockBucket& bucket, const S3Request& request);

// The self-test's bucket settings (an R2-style endpoint on a reserved test host).
S3SyncConfig make_self_test_s3_config();

// The rest of `text` up to and including the first "/", or none.
std::optional<std::string_view> slice_through_delimiter(std::string_view text);
bool texts_contain(const std::vector<std::string>& texts, std::string_view text);

}  // namespace tarnix::desktop
