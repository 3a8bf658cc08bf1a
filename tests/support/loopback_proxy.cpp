/*
 * Relays HTTP between each accepted client and the upstream server, one whole message at a time.
 * Each connection runs serve on its own thread: it reads a request, counts it, may hold and delay
 * it, forwards it and sends the reply back. The counters and flags are shared by those threads and
 * guarded by mutex_, which is not held during network traffic or the delay.
 */
#include "tests/support/loopback_proxy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace tarnix::testing_support {
namespace {

namespace proxy_asio = boost::asio;
namespace proxy_http = boost::beast::http;
using ProxyBody = proxy_http::vector_body<std::uint8_t>;
// 1 GiB, set on both parsers because Beast's default body limits are far lower and would fail
// large objects.
constexpr std::uint64_t kProxiedBodyLimit = 1ULL << 30;

}  // namespace

LoopbackProxy::LoopbackProxy(int upstream_port, std::chrono::milliseconds delay, ProxyHold hold)
    : upstream_port_(upstream_port), delay_(delay), hold_(std::move(hold)) {}

LoopbackProxy::~LoopbackProxy() {
  stop();
}

std::size_t LoopbackProxy::most_in_flight() const {
  std::lock_guard lock(mutex_);
  return most_in_flight_;
}

std::size_t LoopbackProxy::most_held_in_flight() const {
  std::lock_guard lock(mutex_);
  return most_held_in_flight_;
}

std::size_t LoopbackProxy::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackProxy::set_down(bool down) {
  std::lock_guard lock(mutex_);
  down_ = down;
}

void LoopbackProxy::stop() {
  // The callback runs after the sockets are shut down and before the threads are joined, so a held
  // request wakes at once and the join need not wait out its patience.
  server_.stop([this] {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    paired_.notify_all();
  });
}

void LoopbackProxy::wait_for_pair() {
  std::unique_lock lock(mutex_);
  ++held_in_flight_;
  most_held_in_flight_ = std::max(most_held_in_flight_, held_in_flight_);
  // Never set back to false, so after the first pair every later held request passes straight
  // through the wait.
  if (held_in_flight_ >= 2) pair_seen_ = true;
  paired_.notify_all();
  paired_.wait_for(lock, hold_.patience, [this] { return pair_seen_ || stopping_; });
}

void LoopbackProxy::serve(int fd) {
  proxy_asio::io_context io;
  proxy_asio::ip::tcp::socket client(io);
  proxy_asio::ip::tcp::socket upstream(io);
  boost::system::error_code ec;
  // The socket object closes the descriptor it owns, and LoopbackServer closes `fd` itself later.
  // The duplicate keeps the two closes apart.
  client.assign(proxy_asio::ip::tcp::v4(), ::dup(fd), ec);
  // Both buffers outlive one round of the loop, since a read may already have taken in the start
  // of the next message.
  boost::beast::flat_buffer from_client;
  boost::beast::flat_buffer from_upstream;
  while (!ec) {
    proxy_http::request_parser<ProxyBody> request;
    request.body_limit(kProxiedBodyLimit);
    proxy_http::read(client, from_client, request, ec);
    if (ec) break;
    {
      std::lock_guard lock(mutex_);
      if (down_) break;
    }
    const bool head = request.get().method() == proxy_http::verb::head;
    const bool held = hold_.applies && hold_.applies(std::string(request.get().method_string()),
                                                     std::string(request.get().target()));
    {
      std::lock_guard lock(mutex_);
      ++requests_;
      ++in_flight_;
      most_in_flight_ = std::max(most_in_flight_, in_flight_);
    }
    if (held) wait_for_pair();
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);

    if (!upstream.is_open()) {
      upstream.connect(
          {proxy_asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(upstream_port_)}, ec);
    }
    proxy_http::response_parser<ProxyBody> response;
    response.body_limit(kProxiedBodyLimit);
    // A HEAD reply may state a Content-Length but carries no body; without this the parser would
    // wait for bytes that never come.
    if (head) response.skip(true);
    if (!ec) proxy_http::write(upstream, request.get(), ec);
    if (!ec) proxy_http::read(upstream, from_upstream, response, ec);
    if (!ec) proxy_http::write(client, response.get(), ec);
    // Such a reply ends its connection, so the next request has to open a new one, with no old
    // bytes left in the buffer.
    if (!ec && response.get().need_eof()) {
      upstream.close(ec);
      from_upstream.clear();
    }
    {
      // Also reached when a step above failed, so the counts fall again before the loop ends on
      // `ec`.
      std::lock_guard lock(mutex_);
      --in_flight_;
      if (held) --held_in_flight_;
    }
  }
  boost::system::error_code ignored;
  upstream.close(ignored);
  client.close(ignored);
}

}  // namespace tarnix::testing_support
