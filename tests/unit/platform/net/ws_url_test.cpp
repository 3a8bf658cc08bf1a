/*
 * Checks the address rules for WebSocket connections: how a URL is split for connecting, which
 * URLs are refused, which hosts count as this machine, and where a redirect may lead. The redirect
 * cases build on the others, since a target must itself be a usable address and plain ws after wss
 * is accepted only towards a loopback host. All of it works on strings, so no connection is
 * opened.
 */
#include "platform/net/ws_url.hpp"

#include <gtest/gtest.h>

namespace tarnix::platform {
namespace {

TEST(WsUrl, SplitsWhatTheConnectionNeeds) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    const char* port;
    const char* host_header;
    const char* target;
  };
  // Without a port, wss gets 443 and the host header leaves it out, while 8080 appears in both. An
  // IPv6 host loses its brackets for connecting but keeps them in the header. The query stays in
  // the target, the fragment is dropped, and an empty path becomes a slash.
  const Case cases[] = {
      {"wss://relay.example/v1/room/ab", true, "relay.example", "443", "relay.example", "/v1/room/ab"},
      {"ws://127.0.0.1:8080/v1/room/ab?x=1", false, "127.0.0.1", "8080", "127.0.0.1:8080", "/v1/room/ab?x=1"},
      {"WSS://Relay.Example", true, "Relay.Example", "443", "Relay.Example", "/"},
      {"ws://[::1]:9/", false, "::1", "9", "[::1]:9", "/"},
      {"wss://relay.example/path#fragment", true, "relay.example", "443", "relay.example", "/path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto endpoint = parse_ws_url(c.url);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->secure, c.secure);
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->port, c.port);
    EXPECT_EQ(endpoint->host_header, c.host_header);
    EXPECT_EQ(endpoint->target, c.target);
  }
}

TEST(WsUrl, RefusesWhatIsNotAWebSocketAddress) {
  // Port 0, an empty port after the colon and user names in the address are refused outright, not
  // replaced by defaults.
  for (const char* url : {"", "not a url", "https://relay.example/", "ws:/relative", "ws:///nohost",
                          "wss://user:pw@relay.example/", "ws://127.0.0.1:0/", "wss://relay.example:/",
                          // A zero byte would cut the name that the certificate check and the resolver see.
                          "wss://evil.example%00.relay.example/"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(parse_ws_url(url));
  }
}

TEST(WsUrl, LoopbackHosts) {
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.8.9.10", "::1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // A name that merely begins with localhost is an ordinary network host, and an empty host is not
  // loopback.
  for (const char* host : {"localhost.example", "10.0.0.1", "::2", "relay.example", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(WsUrl, RedirectTargets) {
  struct Case {
    const char* current;
    const char* location;
    const char* expected;  // nullptr: not followed
  };
  const Case cases[] = {
      {"wss://a.example/v1/room/x", "/other/x", "wss://a.example/other/x"},
      {"wss://a.example/v1/room/x", "wss://b.example/v1/room/x", "wss://b.example/v1/room/x"},
      {"wss://a.example/v1/room/x", "https://b.example/r", "wss://b.example/r"},
      {"ws://127.0.0.1:5/v1/room/x", "/hop/0/x", "ws://127.0.0.1:5/hop/0/x"},
      {"ws://127.0.0.1:5/a", "wss://b.example/r", "wss://b.example/r"},
      // Off TLS onto the network: refused; to this machine: allowed.
      {"wss://a.example/v1/room/x", "ws://b.example/v1/room/x", nullptr},
      {"wss://a.example/v1/room/x", "http://b.example/v1/room/x", nullptr},
      {"wss://a.example/v1/room/x", "ws://localhost:9/v1/room/x", "ws://localhost:9/v1/room/x"},
      {"ws://localhost:9/a", "ws://b.example/a", nullptr},
      // Not a WebSocket address at all, or nothing usable.
      {"wss://a.example/x", "ftp://b.example/x", nullptr},
      {"wss://a.example/x", "", nullptr},
      {"wss://a.example/x", "wss://user@b.example/x", nullptr},
      {"wss://a.example/x", "http://[bad", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.location);
    auto next = follow_ws_redirect(c.current, c.location);
    if (c.expected == nullptr) {
      // The message after << is evaluated only when the check fails, which is when next holds a
      // value, so the dereference is valid.
      EXPECT_FALSE(next) << *next;
    } else {
      ASSERT_TRUE(next);
      EXPECT_EQ(*next, c.expected);
    }
  }
}

}  // namespace
}  // namespace tarnix::platform
