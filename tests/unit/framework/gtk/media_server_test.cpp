// The loopback media server against raw HTTP requests on 127.0.0.1.
#include "framework/gtk/media_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/support/loopback_http.hpp"

namespace fw = tarnix::framework;
using fw::gtk::MediaServer;

namespace {

// A client socket of the test's own, closed when it goes.
struct Client {
  int fd = -1;
  explicit Client(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  Client(Client&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Client(const Client&) = delete;
  ~Client() {
    if (fd >= 0) ::close(fd);
  }

  bool send_text(std::string_view text) const {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // One whole reply of a kept connection: its head and content-length bytes.
  std::string read_reply() const {
    std::string all;
    char chunk[4096];
    for (;;) {
      const std::size_t end = all.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t length_at = all.find("content-length: ");
        const std::size_t length =
            length_at < end ? std::strtoul(all.c_str() + length_at + 16, nullptr, 10) : 0;
        if (all.size() >= end + 4 + length) return all;
      }
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return all;
      all.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Waits until the server ends the connection; false if it sends instead.
  bool closed_by_server() const {
    char c;
    return ::recv(fd, &c, 1, 0) <= 0;
  }
};

// 4 MiB and 3 bytes in five slices of two shared buffers, as a range of
// cached video chunks is: more than one send call takes.
constexpr std::size_t kSlicedSize = 4 * 1'048'576 + 3;

std::string sliced_text() {
  std::string text(kSlicedSize, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return text;
}

tarnix::SecureSlices slices_body() {
  const std::string text = sliced_text();
  auto first = std::make_shared<tarnix::SecureBytes>(text.begin(), text.begin() + 3'000'000);
  auto second = std::make_shared<tarnix::SecureBytes>(text.begin() + 3'000'000, text.end());
  const std::span<const std::uint8_t> a(*first), b(*second);
  return {{first, a.subspan(0, 1)},
          {first, a.subspan(1, 2'000'000)},
          {first, a.subspan(2'000'001)},
          {second, b.subspan(0, 17)},
          {second, b.subspan(17)}};
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override { restart({}); }

  void restart(fw::gtk::MediaServerLimits limits) {
    server_.reset();
    auto server = MediaServer::start(
        [this](fw::SchemeRequest request, fw::Responder responder) {
          ++calls;
          last_label = request.label;
          last_path = request.path;
          // Answer from another thread, as a media reader does.
          std::thread([request = std::move(request), responder] {
            fw::SchemeResponse response{206, {{"content-type", "video/webm"}}, {}, {}};
            std::string body = "0123456789";
            if (request.path == "/slices") {
              response.secret_body = slices_body();
            } else if (request.method == "HEAD") {
              response.headers.emplace_back("content-length", "10");
            } else {
              response.body.assign(body.begin(), body.end());
            }
            responder.respond(std::move(response));
          }).detach();
        },
        "tarnixleaf://localhost", limits);
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    base_ = server_->add_window("main");
    host_ = "127.0.0.1:" + std::to_string(server_->port());
    path_ = base_.substr(base_.find('/', 7)) + "clip";
  }

  // Sends raw bytes and reads until the server closes the connection.
  std::string exchange(const std::string& raw) {
    return tarnix::testing::loopback_exchange(server_->port(), raw);
  }

  std::string get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
    return exchange(method + " " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra +
                    "Connection: close\r\n\r\n");
  }

  std::unique_ptr<MediaServer> server_;
  std::string base_, host_, path_;
  std::atomic<int> calls{0};
  std::string last_label, last_path;
};

TEST_F(MediaServerTest, ServesTheHandlersAnswerWithTheWindowsLabel) {
  EXPECT_TRUE(base_.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(base_.size(),
            std::string("http://127.0.0.1:").size() + std::to_string(server_->port()).size() + 34);
  std::string reply = get(path_ + "?t=1");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 206 Partial Content\r\n")) << reply;
  EXPECT_NE(reply.find("content-length: 10\r\n"), std::string::npos);
  EXPECT_TRUE(reply.ends_with("\r\n\r\n0123456789"));
  EXPECT_EQ(last_label, "main");
  EXPECT_EQ(last_path, "/clip");
  EXPECT_EQ(reply.find("access-control-allow-origin"), std::string::npos) << "no Origin, no CORS header";
}

TEST_F(MediaServerTest, AddsCorsOnlyForTheAppOrigin) {
  EXPECT_NE(get(path_, "Origin: tarnixleaf://localhost\r\n")
                .find("access-control-allow-origin: tarnixleaf://localhost"),
            std::string::npos);
  EXPECT_EQ(get(path_, "Origin: https://example.org\r\n").find("access-control-allow-origin"),
            std::string::npos);
}

TEST_F(MediaServerTest, HeadKeepsTheHandlersLengthWithoutABody) {
  std::string reply = get(path_, "", "HEAD");
  EXPECT_NE(reply.find("content-length: 10\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n"));
}

TEST_F(MediaServerTest, RefusesBeforeTheHandlerSeesTheRequest) {
  struct Case {
    const char* name;
    std::string raw;
    const char* status;
  };
  const std::string wrong_token = "/" + std::string(32, 'a') + "/clip";
  const Case cases[] = {
      {"no token", "GET /clip HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", "404"},
      {"other token", "GET " + wrong_token + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n", "404"},
      {"no host", "GET " + path_ + " HTTP/1.1\r\n\r\n", "403"},
      {"foreign host", "GET " + path_ + " HTTP/1.1\r\nHost: attacker.example\r\n\r\n", "403"},
      {"localhost name",
       "GET " + path_ + " HTTP/1.1\r\nHost: localhost:" + std::to_string(server_->port()) + "\r\n\r\n",
       "403"},
      {"bad request line", "GARBAGE\r\n\r\n", "400"},
      {"old protocol", "GET " + path_ + " HTTP/0.9\r\nHost: " + host_ + "\r\n\r\n", "400"},
      {"chunked body",
       "POST " + path_ + " HTTP/1.1\r\nHost: " + host_ + "\r\nTransfer-Encoding: chunked\r\n\r\n", "501"},
      {"huge body", "POST " + path_ + " HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 99999999\r\n\r\n",
       "413"},
  };
  for (const auto& c : cases) {
    std::string reply = exchange(c.raw);
    EXPECT_TRUE(reply.starts_with(std::string("HTTP/1.1 ") + c.status)) << c.name << ": " << reply;
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST_F(MediaServerTest, SendsASecretBodyOfSlicesWholeAndInOrder) {
  Client client(server_->port());
  ASSERT_GE(client.fd, 0);
  const std::string path = base_.substr(base_.find('/', 7)) + "slices";
  const std::string expected = sliced_text();
  // Twice on one connection: the first body ends where its length says.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.send_text("GET " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n"));
    const std::string reply = client.read_reply();
    const std::size_t end = reply.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << i;
    EXPECT_NE(reply.find("content-length: " + std::to_string(kSlicedSize) + "\r\n"), std::string::npos);
    EXPECT_TRUE(reply.substr(end + 4) == expected) << i << ": " << reply.size() - end - 4 << " bytes";
  }
  // HEAD gives the length and none of the bytes.
  const std::string head = get(path, "", "HEAD");
  EXPECT_NE(head.find("content-length: " + std::to_string(kSlicedSize) + "\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));
}

TEST_F(MediaServerTest, KeepsTheConnectionForSeveralRequests) {
  std::string request = "GET " + path_ + " HTTP/1.1\r\nHost: " + host_ + "\r\nRange: bytes=0-1\r\n\r\n";
  std::string reply = exchange(request + request);
  std::size_t first = reply.find("HTTP/1.1 206");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(reply.find("HTTP/1.1 206", first + 1), std::string::npos) << reply;
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(MediaServerTest, ARemovedWindowsTokenNoLongerWorks) {
  server_->remove_window("main");
  EXPECT_TRUE(get(path_).starts_with("HTTP/1.1 404"));
  std::string fresh = server_->add_window("main");
  EXPECT_NE(fresh, base_) << "a new window gets a new token";
}

// Strangers on the machine may open connections but not keep them: when
// every slot is taken, the oldest connection that never showed a token makes
// room, and a connection that did show one keeps its slot.
TEST_F(MediaServerTest, IdleStrangersCannotCrowdOutPlayback) {
  restart({.token_deadline = std::chrono::hours(1)});  // only the slots decide here
  ASSERT_FALSE(HasFatalFailure());
  const std::string range = "GET " + path_ + " HTTP/1.1\r\nHost: " + host_ + "\r\nRange: bytes=0-1\r\n\r\n";
  Client player(server_->port());
  ASSERT_TRUE(player.send_text(range));
  ASSERT_TRUE(player.read_reply().starts_with("HTTP/1.1 206"));

  std::vector<Client> strangers;
  for (int i = 0; i < 63; ++i) {
    strangers.emplace_back(server_->port());
    ASSERT_TRUE(strangers.back().send_text("G"));
  }
  // The 65th connection, queued behind the strangers.
  const auto reply = tarnix::testing::loopback_get(server_->port(), path_, host_, "Range: bytes=0-1\r\n");
  EXPECT_EQ(reply.status, 206) << reply.head;
  EXPECT_EQ(reply.body, "0123456789");
  EXPECT_TRUE(strangers.front().closed_by_server()) << "the oldest stranger made room";

  ASSERT_TRUE(player.send_text(range));
  EXPECT_TRUE(player.read_reply().starts_with("HTTP/1.1 206")) << "the player kept its connection";
}

// A byte now and then keeps each read alive, but not a connection that has
// not shown a token by the deadline.
TEST_F(MediaServerTest, DropsAConnectionWithoutATokenAtTheDeadline) {
  restart({.token_deadline = std::chrono::milliseconds(200)});
  ASSERT_FALSE(HasFatalFailure());
  Client stranger(server_->port());
  ASSERT_TRUE(stranger.send_text("GET /"));
  bool closed = false;
  // Bounded only so that a server without the deadline fails instead of
  // hanging: at 20 ms a byte, 500 bytes last some ten seconds.
  for (int i = 0; i < 500 && !closed; ++i) {
    closed = !stranger.send_text("a");
    pollfd ready{stranger.fd, POLLIN, 0};
    if (!closed && ::poll(&ready, 1, 20) > 0) closed = stranger.closed_by_server();
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
