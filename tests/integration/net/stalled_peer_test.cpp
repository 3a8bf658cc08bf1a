// The notify WebSocket transport against WebSocket peers made here: one that
// completes the opening handshake and then never reads again, one that records
// how the client closes, one that never answers a Close frame and one that
// greets and closes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/websocket_connector.hpp"

namespace tarnix::platform {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
// Only a guard against hangs; nothing here asserts on speed.
constexpr auto kStallPatience = 15s;

// Accepts one WebSocket connection on 127.0.0.1 and leaves it unread, so the
// client's writes stall once the socket buffers are full.
class StalledPeer {
 public:
  StalledPeer() {
    acceptor_.set_option(asio::socket_base::receive_buffer_size(4096));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      try {
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
      } catch (const std::exception&) {
      }
    });
  }
  ~StalledPeer() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    {
      // Unblocks the accept when no client came.
      boost::system::error_code ignored;
      tcp::socket poke(io_);
      poke.connect(acceptor_.local_endpoint(), ignored);
    }
    thread_.join();
  }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/room/stalled";
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::v4()};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Accepts one WebSocket connection on 127.0.0.1, reads until the client
// closes and keeps the status code of its Close frame. (The client drops the
// connection right after its Close frame, so the read may end in a reset
// rather than a clean close once the frame is in.)
class ClosePeer {
 public:
  ClosePeer() {
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      try {
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        while (!ec) ws.read(buffer, ec);
        if (ws.reason().code != websocket::close_code::none) {
          reason_ = std::string(ws.reason().reason.c_str());
          code_.set_value(static_cast<int>(ws.reason().code));
        }
      } catch (const std::exception&) {
      }
    });
  }
  ~ClosePeer() { thread_.join(); }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/room/close";
  }
  // The status code of the client's Close frame; not ready when none came.
  std::future<int> code() { return code_.get_future(); }
  // Read it only once code() is ready.
  std::string reason() { return reason_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::v4()};
  std::promise<int> code_;
  std::string reason_;
  std::thread thread_;
};

TEST(ClosePeerTest, CloseSocketSendsGoingAwayWithAnEmptyReason) {
  ClosePeer peer;
  auto code = peer.code();
  auto opened = std::make_shared<std::promise<void>>();
  auto connector = create_socket_connector();
  auto socket = std::dynamic_pointer_cast<WebSocketHandle>(
      connector->connect_socket(peer.url(), {[opened] { opened->set_value(); }, {}, {}}));
  ASSERT_EQ(opened->get_future().wait_for(kStallPatience), std::future_status::ready);
  socket->close_socket();
  ASSERT_EQ(code.wait_for(kStallPatience), std::future_status::ready);
  EXPECT_EQ(code.get(), 1001);
  EXPECT_TRUE(socket->wait_until_finished(kStallPatience));
  EXPECT_EQ(peer.reason(), "");
}

// Accepts one WebSocket connection on 127.0.0.1 and from then on only reads the
// raw bytes the client sends, never answering anything, until the client
// drops the connection (or kStallPatience passes without a byte).
class SilentPeer {
 public:
  struct Ending {
    std::string bytes;     // everything received after the opening handshake
    bool dropped = false;  // the client closed the connection
  };

  SilentPeer() {
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      Ending ending;
      try {
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        const int fd = ws.next_layer().native_handle();
        for (;;) {
          pollfd readable{fd, POLLIN, 0};
          if (poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kStallPatience).count())) != 1) break;
          char buffer[512];
          const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
          if (n == 0) ending.dropped = true;
          if (n <= 0) break;
          ending.bytes.append(buffer, static_cast<std::size_t>(n));
        }
      } catch (const std::exception&) {
      }
      ending_.set_value(std::move(ending));
    });
  }
  ~SilentPeer() { thread_.join(); }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/room/silent";
  }
  std::future<Ending> ending() { return ending_.get_future(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::v4()};
  std::promise<Ending> ending_;
  std::thread thread_;
};

// Ending never waits for the peer's Close reply: the Close frame goes out and
// the connection is dropped at once, with no on_close. The close limit is set
// far beyond the test's patience, so only a connection that is dropped at
// once (not one that gives up waiting) passes.
TEST(SilentPeerTest, CloseDropsTheConnectionWithoutWaitingForTheReply) {
  SilentPeer peer;
  auto ending = peer.ending();
  struct Seen {
    std::promise<void> opened;
    std::atomic<int> closes{0};
  };
  auto seen = std::make_shared<Seen>();
  WebSocketOptions options;
  options.close_limit = std::chrono::hours(1);
  auto connector = create_socket_connector(options);
  auto socket = std::dynamic_pointer_cast<WebSocketHandle>(connector->connect_socket(
      peer.url(), {[seen] { seen->opened.set_value(); }, [](std::string) {}, [seen] { ++seen->closes; }}));
  ASSERT_EQ(seen->opened.get_future().wait_for(kStallPatience), std::future_status::ready);
  socket->close_socket();

  ASSERT_EQ(ending.wait_for(2 * kStallPatience), std::future_status::ready);
  const SilentPeer::Ending ended = ending.get();
  EXPECT_TRUE(ended.dropped);
  // One masked Close frame with status 1001 and no reason: FIN + opcode 8,
  // mask bit + length 2, the 4-byte mask, the masked status.
  ASSERT_EQ(ended.bytes.size(), 8u);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(ended.bytes[i]); };
  EXPECT_EQ(byte(0), 0x88);
  EXPECT_EQ(byte(1), 0x82);
  EXPECT_EQ(((byte(6) ^ byte(2)) << 8) | (byte(7) ^ byte(3)), 1001);
  EXPECT_TRUE(socket->wait_until_finished(kStallPatience));
  EXPECT_EQ(seen->closes.load(), 0);
}

// Accepts one WebSocket connection on 127.0.0.1, sends one text message, then
// closes and reports whether the client answered the Close frame.
class GreetingPeer {
 public:
  GreetingPeer() {
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      bool answered = false;
      try {
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        ws.write(asio::buffer(std::string("hello")));
        boost::system::error_code ec;
        ws.close(websocket::close_code::normal, ec);
        answered = !ec;
      } catch (const std::exception&) {
      }
      answered_.set_value(answered);
    });
  }
  ~GreetingPeer() { thread_.join(); }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/room/greeting";
  }
  std::future<bool> answered() { return answered_.get_future(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::v4()};
  std::promise<bool> answered_;
  std::thread thread_;
};

TEST(GreetingPeerTest, TextMessagesWithoutAnOnMessageCallbackAreIgnored) {
  GreetingPeer peer;
  auto answered = peer.answered();
  auto closes = std::make_shared<std::atomic<int>>(0);
  auto connector = create_socket_connector();
  auto socket = std::dynamic_pointer_cast<WebSocketHandle>(
      connector->connect_socket(peer.url(), {{}, {}, [closes] { ++*closes; }}));
  ASSERT_EQ(answered.wait_for(kStallPatience), std::future_status::ready);
  EXPECT_TRUE(answered.get());  // the message did not break the connection
  EXPECT_TRUE(socket->wait_until_finished(kStallPatience));
  EXPECT_EQ(closes->load(), 1);
}

TEST(StalledPeerTest, CloseEndsTheConnectionEvenWhileAWriteIsStuck) {
  StalledPeer peer;
  struct Seen {
    std::promise<void> opened;
    std::atomic<int> closes{0};
  };
  auto seen = std::make_shared<Seen>();
  auto connector = create_socket_connector();
  auto socket = std::dynamic_pointer_cast<WebSocketHandle>(connector->connect_socket(
      peer.url(), {[seen] { seen->opened.set_value(); }, [](std::string) {}, [seen] { ++seen->closes; }}));
  ASSERT_EQ(seen->opened.get_future().wait_for(kStallPatience), std::future_status::ready);

  // Far more than the socket buffers of both sides hold.
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 256; ++i) socket->send_socket_text(block);
  socket->close_socket();
  EXPECT_TRUE(socket->wait_until_finished(kStallPatience));
  EXPECT_EQ(seen->closes.load(), 0);
}

}  // namespace
}  // namespace tarnix::platform
