#pragma once
// The bucket client's HTTP transport over libcurl. One transport holds one
// agent: a curl share handle (connections, DNS answers, TLS sessions) that
// every thread sending through the transport uses, so connections are reused.
//
// It follows no redirect (a signed request never reaches another host),
// verifies the TLS peer and host name against the system's trust store, and
// adds no header of its own but Host and Content-Length.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/s3/s3_transport.hpp"

namespace tarnix::platform {

struct HttpAgentOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(60)};  // per request
  std::uint64_t body_limit = kS3BodyLimit;
  // A CA file trusted instead of the system store (tests only).
  std::optional<std::string> ca_file;
};

class HttpS3Transport final : public S3Transport {
 public:
  explicit HttpS3Transport(HttpAgentOptions options);
  ~HttpS3Transport() override;
  HttpS3Transport(const HttpS3Transport&) = delete;
  HttpS3Transport& operator=(const HttpS3Transport&) = delete;

  // Network when no answer head arrives; Io when the body fails to arrive;
  // ObjectTooLarge when a 2xx body is above its limit (at most limit + 1
  // bytes are held). A 200 answer to a request with a window is read through
  // it: the transfer ends once the window is full. Any other answer comes back with at most
  // kS3ErrorBodyLimit bytes of its body: the transfer stops there.
  std::expected<S3Response, CoreError> send_s3_request(const S3Request& request) override;

  const HttpAgentOptions& options() const { return options_; }

  struct Agent;

 private:
  HttpAgentOptions options_;
  std::unique_ptr<Agent> agent_;
};

// Sync, set-up, bucket checks and usage: connect 30 s, 60 s per request.
std::shared_ptr<HttpS3Transport> make_s3_http_agent();
// Media transfers: connect `timeout`, per request `timeout` but at least 60 s.
std::shared_ptr<HttpS3Transport> make_media_http_agent(std::chrono::seconds timeout);
// The given transport when there is one, else a new agent of make_s3_http_agent.
std::shared_ptr<S3Transport> shared_http_agent(std::shared_ptr<S3Transport> shared);

}  // namespace tarnix::platform
