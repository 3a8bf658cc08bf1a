#pragma once
// An HTTP/1.1 proxy on 127.0.0.1 in front of one server on 127.0.0.1 (the S3
// test server). Each client connection gets a connection of its own to the
// server; every request can wait a fixed delay before it goes on (a round
// trip to a distant bucket), and the proxy counts the requests under way at
// once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.hpp"

namespace tarnix::testing_support {

// Requests of `hold` (method, target) wait, before they go on, until
// another of them is under way too or `patience` has passed; after the first
// such pair none waits. A run that sends them one at a time shows as a most
// of one at once, whatever the timing of one that does not.
struct ProxyHold {
  std::function<bool(std::string_view method, std::string_view target)> applies;
  std::chrono::milliseconds patience{2000};
};

class LoopbackProxy {
 public:
  explicit LoopbackProxy(int upstream_port, std::chrono::milliseconds delay = {}, ProxyHold hold = {});
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  int port() const { return server_.port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // The most requests that were under way at once, and of those `hold` applies to.
  std::size_t most_in_flight() const;
  std::size_t most_held_in_flight() const;
  std::size_t request_count() const;
  // While down, every request is answered by closing its connection: the
  // bucket cannot be reached, as when its server is down.
  void set_down(bool down);
  void stop();

 private:
  void serve(int fd);
  void wait_for_pair();

  int upstream_port_;
  std::chrono::milliseconds delay_;
  ProxyHold hold_;
  mutable std::mutex mutex_;
  std::condition_variable paired_;
  bool stopping_ = false;
  bool pair_seen_ = false;
  bool down_ = false;
  std::size_t in_flight_ = 0;
  std::size_t most_in_flight_ = 0;
  std::size_t held_in_flight_ = 0;
  std::size_t most_held_in_flight_ = 0;
  std::size_t requests_ = 0;
  // Last: its connections use all of the above.
  LoopbackServer server_{[this](int fd, std::size_t) { serve(fd); }, 128};
};

}  // namespace tarnix::testing_support
