#pragma once
// A scripted HTTP/1.1 peer on 127.0.0.1 (Boost.Beast) for what the S3 test
// server lacks. Tests queue the answers; the peer records every request and
// the connection it came on, and checks that each request is signed over its
// body (x-amz-content-sha256 equals the SHA-256 of the body it received).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback_server.hpp"

namespace tarnix::testing_support {

struct ScriptedAnswer {
  enum class Mode {
    Normal,
    CloseBeforeHead,  // read the request, then close without an answer
    CloseInBody,      // send the head and half the body, then close
    StallBeforeHead,  // read the request and send nothing until the peer stops
    StallInBody,      // send the head and half the body, then nothing
  };
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Mode mode = Mode::Normal;
  // Sends "Content-Length" (and no body) as for a HEAD answer when set.
  std::optional<std::uint64_t> head_length;
  // When set, the body is `body` followed by filler bytes up to this length,
  // sent from one small buffer (the peer holds none of the filler).
  std::optional<std::uint64_t> filler_length;
  // The filler's byte at body offset i is scripted_body_byte(i) instead of
  // 'x', so a reader can tell which part of a long body it holds.
  bool numbered_filler = false;
  // Sends the body in chunks ("Transfer-Encoding: chunked", no length).
  bool chunked = false;
};

// The byte at `offset` of a numbered filler: every byte hangs on all bits
// of its offset, so a body read from the wrong place shows at once.
inline std::uint8_t scripted_body_byte(std::uint64_t offset) {
  return static_cast<std::uint8_t>((offset * 0x9E3779B97F4A7C15u) >> 56);
}

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  std::size_t connection = 0;  // 1 for the first connection accepted
  bool payload_hash_matches = false;

  // The value of the first header with this name in any letter case, or "".
  std::string header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

class ScriptedHttpPeer {
 public:
  ScriptedHttpPeer();
  ~ScriptedHttpPeer();
  ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
  ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

  int port() const { return server_.port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // Answers are used in order; when none is queued, `fallback` decides
  // (by default 500 with an empty body).
  void push(ScriptedAnswer answer);
  void set_fallback(std::function<ScriptedAnswer(const RecordedRequest&)> fallback);

  std::vector<RecordedRequest> requests() const;
  std::size_t connection_count() const;
  // The answer body bytes the peer has handed to its connections so far.
  std::uint64_t body_bytes_sent() const { return body_bytes_sent_.load(); }
  void clear_requests();
  // Stops accepting and closes every connection.
  void stop();

 private:
  void serve(int fd, std::size_t connection);
  ScriptedAnswer next_answer(const RecordedRequest& request);

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::deque<ScriptedAnswer> answers_;
  std::function<ScriptedAnswer(const RecordedRequest&)> fallback_;
  std::vector<RecordedRequest> requests_;
  std::atomic<std::uint64_t> body_bytes_sent_{0};
  // Last: its connections use all of the above.
  LoopbackServer server_{[this](int fd, std::size_t number) { serve(fd, number); }, 64};
};

}  // namespace tarnix::testing_support
