#pragma once
// A transport double for unit tests: records each request and answers from a queue.

#include <deque>
#include <memory>
#include <vector>

#include "core/s3/s3_client.hpp"

namespace tarnix::testing_support {

class FakeTransport final : public S3Transport {
 public:
  std::expected<S3Response, CoreError> send_s3_request(const S3Request& request) override {
    sent.push_back(request);
    if (answers.empty()) return S3Response{200, {}, {}};
    auto next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
  std::vector<S3Request> sent;
  std::deque<std::expected<S3Response, CoreError>> answers;
};

inline S3Response xml_answer(std::uint16_t status, std::string_view body) {
  return S3Response{status, {}, std::vector<std::uint8_t>(body.begin(), body.end())};
}

}  // namespace tarnix::testing_support
