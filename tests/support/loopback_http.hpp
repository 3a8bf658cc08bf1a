#pragma once
// Plain HTTP/1.1 exchanges with a server on 127.0.0.1, written by hand so a
// test controls every byte of the request.

#include <string>
#include <string_view>

namespace tarnix::testing {

struct HttpReply {
  int status = 0;  // 0 when the reply has no head
  std::string head;
  std::string body;
};

// Sends `request` as it stands, ends the sending side and reads until the
// server closes. Empty when nothing listens on the port.
std::string loopback_exchange(int port, std::string_view request);

// A raw reply split at the blank line after its head.
HttpReply split_http_reply(std::string_view raw);

// One GET with the given Host and extra header lines (each ending in CRLF).
HttpReply loopback_get(int port, std::string_view path, std::string_view host, std::string_view extra = "");

}  // namespace tarnix::testing
