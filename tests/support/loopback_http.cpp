/*
 * Talks HTTP to a loopback port over one blocking socket per exchange. loopback_get builds the
 * request text, loopback_exchange sends it and gathers the raw bytes until the peer closes, and
 * split_http_reply cuts them into status, head and body. A connection that fails gives an empty
 * string, which comes out as a reply with status 0.
 */
#include "loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace tarnix::testing {

std::string loopback_exchange(int port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string all;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    for (std::size_t sent = 0; sent < request.size();) {
      // A send may take just part of the bytes, so the loop resumes at `sent`. MSG_NOSIGNAL turns
      // a closed peer into an error return, not a SIGPIPE that ends the process.
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return all;
}

HttpReply split_http_reply(std::string_view raw) {
  HttpReply reply;
  const std::size_t split = raw.find("\r\n\r\n");
  if (split == std::string_view::npos) return reply;
  reply.head = raw.substr(0, split);
  reply.body = raw.substr(split + 4);
  std::sscanf(reply.head.c_str(), "HTTP/1.1 %d", &reply.status);
  return reply;
}

HttpReply loopback_get(int port, std::string_view path, std::string_view host, std::string_view extra) {
  std::string request = "GET ";
  request.append(path).append(" HTTP/1.1\r\nHost: ").append(host).append("\r\n");
  request.append(extra).append("Connection: close\r\n\r\n");
  return split_http_reply(loopback_exchange(port, request));
}

}  // namespace tarnix::testing
