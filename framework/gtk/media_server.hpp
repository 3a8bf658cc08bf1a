#pragma once
// The loopback media road. The web view's media engine plays only http(s),
// blob, data and file URLs, so media requests of the pages go to a small HTTP
// server on 127.0.0.1 instead of a custom scheme. Every URL carries a random
// token given to one window (http://127.0.0.1:<port>/<token>/<media id>); the
// token names the requesting window. Requests without a known token or with
// another Host are refused before the handler sees them.
//
// Any local user can open connections, so a connection has a short time to
// show a valid token, and when every slot is taken the oldest connection that
// has not shown one yet makes room: idle strangers cannot stop playback.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/api/types.hpp"

namespace tarnix::framework::gtk {

struct MediaServerLimits {
  // From the connection's start until its first request with a valid token
  // and Host has been read whole; a connection still without one is closed.
  std::chrono::milliseconds token_deadline{5000};
  std::size_t max_connections = 64;
};

class MediaServer {
 public:
  // Binds 127.0.0.1 on an ephemeral port and starts serving.
  static std::expected<std::unique_ptr<MediaServer>, Error> start(SchemeHandler handler,
                                                                  std::string app_origin,
                                                                  MediaServerLimits limits = {});
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:<port>"

  // Gives a window a fresh token; returns its base URL ending in "/".
  std::string add_window(const std::string& label);
  void remove_window(const std::string& label);
  std::string base_url(const std::string& label) const;

 private:
  struct Connection {
    std::thread thread;
    std::uint64_t order = 0;  // accepted order
    bool authorised = false;  // has shown a valid token
    bool evicted = false;     // closed to make room; its thread is ending
  };

  MediaServer(int listen_fd, std::uint16_t port, SchemeHandler handler, std::string app_origin,
              MediaServerLimits limits);
  void accept_loop();
  // Under the lock: room for one more connection, closing the oldest one
  // without a token when every slot is taken; false when all have shown one.
  bool make_room();
  bool mark_authorised(int fd);
  void serve_connection(int fd);
  std::string label_for_token(std::string_view token) const;

  int listen_fd_;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_;
  SchemeHandler handler_;
  std::string app_origin_;
  MediaServerLimits limits_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> token_to_label_;
  std::map<std::string, std::string> label_to_token_;
  std::map<int, Connection> connections_;  // by socket
  std::uint64_t accepted_ = 0;
  std::vector<std::thread> finished_;
};

}  // namespace tarnix::framework::gtk
