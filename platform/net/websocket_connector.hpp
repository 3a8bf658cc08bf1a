#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/base/services.hpp"

namespace tarnix::platform {

// Where "wss" certificates are checked against.
struct TlsTrust {
  // A PEM file of trusted CA certificates to use instead of the system's
  // default verify paths (tests use a CA made for the run).
  std::optional<std::filesystem::path> ca_file;
};

struct WebSocketOptions {
  TlsTrust trust;
  // Once the caller has closed, how long texts still being written (to a peer
  // that stopped reading) may hold up the Close frame before the connection
  // is dropped.
  std::chrono::milliseconds close_limit{1000};
};

// The notify WebSocket transport: every connect_socket starts its own thread
// "tarnix-notify-ws" that opens the connection (following at most 3
// redirects), then sends queued texts and reads incoming ones, and reports the
// connection's life through the callbacks (see SocketConnector). Incoming
// messages are limited to 64 KiB; this side closes with status 1001.
// Certificates are always verified (peer chain, host name, SNI).
std::shared_ptr<SocketConnector> create_socket_connector(WebSocketOptions options = {});

// The concrete handle, for tests that must know when a worker has ended.
class WebSocketHandle : public NotifySocket {
 public:
  // Waits until the connection's thread has ended or the time has passed;
  // returns whether it ended. Never call it from a callback of this socket.
  virtual bool wait_until_finished(std::chrono::milliseconds limit) = 0;
};

}  // namespace tarnix::platform
