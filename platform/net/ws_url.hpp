#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::platform {

// One WebSocket address, split the way the connection needs it.
struct WsEndpoint {
  bool secure = false;      // "wss"
  std::string host;         // for name resolution and certificate checks (no brackets)
  std::string port;         // explicit or the scheme's default
  std::string host_header;  // "Host" of the opening handshake (host, and port when given)
  std::string target;       // path and query; "/" when the path is empty
};

// Parses a "ws" or "wss" URL with a host; anything else gives none.
std::optional<WsEndpoint> parse_ws_url(std::string_view url);

// True for "localhost" and for loopback IP addresses (127.0.0.0/8, ::1).
bool is_loopback_host(std::string_view host);

// The URL to follow for a redirect answer of the opening handshake, or none
// when it must not be followed. The Location may be relative; "http" and
// "https" targets map to "ws" and "wss". A plain "ws" target is followed only
// to a loopback host, so a redirect can never move the relay traffic off TLS
// onto the network.
std::optional<std::string> follow_ws_redirect(std::string_view current_url, std::string_view location);

}  // namespace tarnix::platform
