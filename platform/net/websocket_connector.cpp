#include "platform/net/websocket_connector.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "core/util/guarded.hpp"
#include "platform/base/thread_name.hpp"
#include "platform/net/ws_url.hpp"

namespace tarnix::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;

constexpr std::size_t kMaxMessageBytes = 64 * 1024;
constexpr std::size_t kWriteBufferBytes = 128 * 1024;
constexpr int kMaxRedirects = 3;
constexpr std::string_view kThreadName = "tarnix-notify-ws";

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct SocketCommand {
  enum class Kind { Text, Close } kind;
  std::string text;
};

// The outgoing channel: first in, first out, unbounded. Once the worker has
// gone, items are dropped.
class Channel {
 public:
  void push(SocketCommand command) {
    auto state = state_.lock();
    if (!state->open) return;
    state->queue.push_back(std::move(command));
    if (state->wake) state->wake();
  }

  std::optional<SocketCommand> pop() {
    auto state = state_.lock();
    if (state->queue.empty()) return std::nullopt;
    SocketCommand command = std::move(state->queue.front());
    state->queue.pop_front();
    return command;
  }

  // Called by the worker: `wake` runs (under the channel lock, so it must only
  // post) after every push until shut() is called.
  void set_wake(std::function<void()> wake) { state_.lock()->wake = std::move(wake); }

  void shut() {
    std::deque<SocketCommand> dropped;
    std::function<void()> wake;
    {
      auto state = state_.lock();
      state->open = false;
      dropped.swap(state->queue);
      wake.swap(state->wake);
    }
  }

 private:
  struct State {
    std::deque<SocketCommand> queue;
    bool open = true;
    std::function<void()> wake;
  };
  Guarded<State> state_;
};

class Finished {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
  }
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

using ClosedFlag = std::shared_ptr<std::atomic<bool>>;

class Handle final : public WebSocketHandle {
 public:
  Handle(ClosedFlag closed, std::shared_ptr<Channel> channel, std::shared_ptr<Finished> finished)
      : closed_(std::move(closed)), sender_(std::move(channel)), finished_(std::move(finished)) {}

  void send_socket_text(std::string_view text) override {
    if (closed_->load(std::memory_order_acquire)) return;
    auto sender = sender_.lock();
    if (*sender) (*sender)->push({SocketCommand::Kind::Text, std::string(text)});
  }

  void close_socket() override {
    if (closed_->exchange(true, std::memory_order_acq_rel)) return;
    std::shared_ptr<Channel> sender;
    sender.swap(*sender_.lock());
    if (sender) sender->push({SocketCommand::Kind::Close, {}});
  }

  bool wait_until_finished(std::chrono::milliseconds limit) override { return finished_->wait_for(limit); }

 private:
  ClosedFlag closed_;
  Guarded<std::shared_ptr<Channel>> sender_;
  std::shared_ptr<Finished> finished_;
};

// One connection, owned by its thread.
class Worker {
 public:
  Worker(std::string url, SocketCallbacks callbacks, ClosedFlag closed, std::shared_ptr<Channel> channel,
         std::shared_ptr<ssl::context> tls, std::shared_ptr<Finished> finished,
         std::chrono::milliseconds close_limit)
      : close_limit_(close_limit),
        url_(std::move(url)),
        callbacks_(std::move(callbacks)),
        closed_(std::move(closed)),
        channel_(std::move(channel)),
        tls_(std::move(tls)),
        finished_(std::move(finished)) {}

  void run() {
    set_current_thread_name(kThreadName);
    channel_->set_wake([this] { asio::post(io_, [this] { on_wake(); }); });
    asio::co_spawn(io_, connect_and_serve(), [this](std::exception_ptr error) {
      if (error) end_with_close();
    });
    io_.run();
    channel_->shut();
    callbacks_ = {};
    url_.clear();
    finished_->set();
  }

 private:
  enum class Outcome { Open, Redirect, Failed, Aborted };

  // Sets closed unless it was set; only the worker that set it reports on_close.
  void end_with_close() {
    ending_ = true;
    if (!closed_->exchange(true, std::memory_order_acq_rel) && callbacks_.on_close) callbacks_.on_close();
  }

  bool caller_closed() const { return closed_->load(std::memory_order_acquire); }

  void on_wake() {
    if (abort_connect_ && caller_closed()) abort_connect_();
    if (writer_timer_ != nullptr) writer_timer_->cancel();
    if (close_deadline_ != nullptr && caller_closed()) arm_close_deadline();
  }

  // Once the caller has closed, the connection is dropped after close_limit_
  // even when a write is stuck behind a peer that stopped reading (the Close
  // frame waits for that write), so the thread always ends.
  void arm_close_deadline() {
    if (close_deadline_armed_) return;
    close_deadline_armed_ = true;
    close_deadline_->expires_after(close_limit_);
    close_deadline_->async_wait([this](boost::system::error_code ec) {
      if (!ec && drop_connection_) drop_connection_();
    });
  }

  awaitable<void> connect_and_serve() {
    std::string url = url_;
    for (int redirects = 0;; ++redirects) {
      auto endpoint = parse_ws_url(url);
      if (!endpoint) break;
      std::string location;
      Outcome outcome = Outcome::Failed;
      if (endpoint->secure) {
        if (!tls_) break;
        websocket::stream<ssl::stream<beast::tcp_stream>> ws(io_, *tls_);
        outcome = co_await open(ws, *endpoint, location);
        if (outcome == Outcome::Open) co_return co_await serve(ws);
      } else {
        websocket::stream<beast::tcp_stream> ws(io_);
        outcome = co_await open(ws, *endpoint, location);
        if (outcome == Outcome::Open) co_return co_await serve(ws);
      }
      if (outcome == Outcome::Aborted) co_return;
      if (outcome != Outcome::Redirect || redirects >= kMaxRedirects) break;
      auto next = follow_ws_redirect(url, location);
      if (!next) break;
      url = std::move(*next);
    }
    end_with_close();
  }

  // False when the certificate check could not be tied to the host; the
  // attempt then fails rather than accepting any certificate of a trusted CA.
  static bool prepare_tls(ssl::stream<beast::tcp_stream>& stream, const std::string& host) {
    SSL* handle = stream.native_handle();
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    if (ec) {
      // A name: send it as SNI and require it in the certificate.
      SSL_set_hostflags(handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      return SSL_set_tlsext_host_name(handle, host.c_str()) == 1 && SSL_set1_host(handle, host.c_str()) == 1;
    }
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str()) == 1;
  }

  static bool prepare_tls(beast::tcp_stream&, const std::string&) { return true; }

  template <class Stream>
  static awaitable<boost::system::error_code> tls_handshake(Stream& stream) {
    if constexpr (std::is_same_v<Stream, ssl::stream<beast::tcp_stream>>) {
      auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
      co_return ec;
    } else {
      co_return boost::system::error_code{};
    }
  }

  // Resolves, connects and runs the TLS and WebSocket handshakes. A close by
  // the caller meanwhile aborts the attempt.
  template <class Ws>
  awaitable<Outcome> open(Ws& ws, const WsEndpoint& endpoint, std::string& location) {
    auto& lowest = beast::get_lowest_layer(ws);
    tcp::resolver resolver(io_);
    abort_connect_ = [&] {
      resolver.cancel();
      lowest.close();
    };
    struct Reset {
      std::function<void()>& slot;
      ~Reset() { slot = nullptr; }
    } reset{abort_connect_};
    if (caller_closed()) co_return Outcome::Aborted;

    auto [resolve_ec, results] = co_await resolver.async_resolve(endpoint.host, endpoint.port, use_tuple);
    if (caller_closed()) co_return Outcome::Aborted;
    if (resolve_ec) co_return Outcome::Failed;
    auto [connect_ec, peer] = co_await lowest.async_connect(results, use_tuple);
    if (caller_closed()) co_return Outcome::Aborted;
    if (connect_ec) co_return Outcome::Failed;

    if (!prepare_tls(ws.next_layer(), endpoint.host)) co_return Outcome::Failed;
    auto tls_ec = co_await tls_handshake(ws.next_layer());
    if (caller_closed()) co_return Outcome::Aborted;
    if (tls_ec) co_return Outcome::Failed;

    ws.read_message_max(kMaxMessageBytes);
    ws.write_buffer_bytes(kWriteBufferBytes);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set(beast::http::field::user_agent, "Tarnixleaf"); }));
    websocket::response_type response;
    auto [ws_ec] = co_await ws.async_handshake(response, endpoint.host_header, endpoint.target, use_tuple);
    if (caller_closed() && ws_ec) co_return Outcome::Aborted;
    if (ws_ec) {
      const unsigned status = response.result_int();
      if (ws_ec == websocket::error::upgrade_declined && status >= 300 && status <= 399) {
        location = std::string(response[beast::http::field::location]);
        co_return Outcome::Redirect;
      }
      co_return Outcome::Failed;
    }
    co_return Outcome::Open;
  }

  template <class Ws>
  awaitable<void> serve(Ws& ws) {
    boost::system::error_code ignored;
    if (caller_closed()) {
      // Closed while connecting: say goodbye, no callback.
      co_await close_from_here(ws);
      co_return;
    }
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
    asio::steady_timer close_deadline(io_);
    close_deadline_ = &close_deadline;
    drop_connection_ = [&ws] { beast::get_lowest_layer(ws).close(); };
    struct Reset {
      Worker& worker;
      ~Reset() {
        worker.close_deadline_ = nullptr;
        worker.drop_connection_ = nullptr;
        worker.writer_timer_ = nullptr;
      }
    } reset{*this};
    if (callbacks_.on_open) callbacks_.on_open();
    asio::steady_timer timer(io_, asio::steady_timer::time_point::max());
    writer_timer_ = &timer;
    using namespace asio::experimental::awaitable_operators;
    co_await (read_loop(ws) && write_loop(ws, timer));
  }

  // Sends the Close frame (status 1001) and drops the connection without
  // waiting for the peer's reply. The frame's write starts, and normally
  // completes, as the close is started; the connection is dropped on the next
  // turn of the loop whether or not the peer has taken it. Returns only once
  // the close operation has ended, since it still works on `ws` after the
  // drop (its teardown) and `ws` goes when the caller returns.
  template <class Ws>
  awaitable<void> close_from_here(Ws& ws) {
    ending_ = true;
    asio::steady_timer closed(io_, asio::steady_timer::time_point::max());
    bool close_ended = false;
    ws.async_close(websocket::close_reason(websocket::close_code::going_away),
                   [&](boost::system::error_code) {
                     close_ended = true;
                     closed.cancel();
                   });
    co_await asio::post(io_, asio::use_awaitable);
    beast::get_lowest_layer(ws).close();
    if (!close_ended) co_await closed.async_wait(use_tuple);
  }

  template <class Ws>
  awaitable<void> read_loop(Ws& ws) {
    beast::flat_buffer buffer;
    for (;;) {
      buffer.clear();
      auto [ec, size] = co_await ws.async_read(buffer, use_tuple);
      if (ending_) co_return;
      if (ec) {
        // The peer's Close frame, a reset, a protocol error, an oversized
        // message or invalid UTF-8 all end the connection the same way.
        end_with_close();
        beast::get_lowest_layer(ws).close();
        if (writer_timer_ != nullptr) writer_timer_->cancel();
        co_return;
      }
      // Binary messages are ignored; pings are answered by the WebSocket layer.
      if (!ws.got_text() || caller_closed() || !callbacks_.on_message) continue;
      callbacks_.on_message(beast::buffers_to_string(buffer.data()));
    }
  }

  template <class Ws>
  awaitable<void> write_loop(Ws& ws, asio::steady_timer& timer) {
    while (!ending_) {
      while (auto command = channel_->pop()) {
        if (command->kind == SocketCommand::Kind::Close) {
          co_await close_from_here(ws);
          co_return;
        }
        ws.text(true);
        auto [ec, size] = co_await ws.async_write(asio::buffer(command->text), use_tuple);
        if (ending_) co_return;
        if (ec) {
          end_with_close();
          beast::get_lowest_layer(ws).close();
          co_return;
        }
      }
      if (ending_) co_return;
      // When the caller has closed, its Close command is on its way.
      timer.expires_at(asio::steady_timer::time_point::max());
      co_await timer.async_wait(use_tuple);
    }
  }

  const std::chrono::milliseconds close_limit_;
  std::string url_;
  SocketCallbacks callbacks_;
  ClosedFlag closed_;
  std::shared_ptr<Channel> channel_;
  std::shared_ptr<ssl::context> tls_;
  std::shared_ptr<Finished> finished_;
  asio::io_context io_{1};
  bool ending_ = false;  // the connection is being dropped; no callback runs any more
  std::function<void()> abort_connect_;
  asio::steady_timer* writer_timer_ = nullptr;
  asio::steady_timer* close_deadline_ = nullptr;  // set while the connection is served
  bool close_deadline_armed_ = false;
  std::function<void()> drop_connection_;
};

std::shared_ptr<ssl::context> make_tls_context(const TlsTrust& trust) {
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    if (trust.ca_file) {
      context->load_verify_file(trust.ca_file->string(), ec);
    } else {
      context->set_default_verify_paths(ec);
    }
    if (ec) return nullptr;
    return context;
  } catch (const std::exception&) {
    return nullptr;
  }
}

class WebSocketConnector final : public SocketConnector {
 public:
  WebSocketConnector(std::shared_ptr<ssl::context> tls, std::chrono::milliseconds close_limit)
      : tls_(std::move(tls)), close_limit_(close_limit) {}

  std::shared_ptr<NotifySocket> connect_socket(std::string_view url, SocketCallbacks callbacks) override {
    auto closed = std::make_shared<std::atomic<bool>>(false);
    auto channel = std::make_shared<Channel>();
    auto finished = std::make_shared<Finished>();
    auto handle = std::make_shared<Handle>(closed, channel, finished);
    try {
      auto worker = std::make_unique<Worker>(std::string(url), std::move(callbacks), closed, channel, tls_,
                                             finished, close_limit_);
      std::thread([worker = std::move(worker)] { worker->run(); }).detach();
    } catch (const std::exception&) {
      // No thread: no callback ever runs and sends are dropped.
      channel->shut();
      finished->set();
    }
    return handle;
  }

 private:
  std::shared_ptr<ssl::context> tls_;
  std::chrono::milliseconds close_limit_;
};

}  // namespace

std::shared_ptr<SocketConnector> create_socket_connector(WebSocketOptions options) {
  // OpenSSL 3 initialises itself on first use; a null context makes every
  // "wss" attempt fail (on_close) instead of connecting unverified.
  return std::make_shared<WebSocketConnector>(make_tls_context(options.trust), options.close_limit);
}

}  // namespace tarnix::platform
