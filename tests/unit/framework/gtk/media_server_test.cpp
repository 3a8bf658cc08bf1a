// The loopback media server against raw HTTP requests on 127.0.0.1.
#include "framework/gtk/media_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/loopback_http.hpp"

namespace fw = tarnix::framework;
using fw::gtk::MediaServer;

namespace {

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = MediaServer::start(
        [this](fw::SchemeRequest request, fw::Responder responder) {
          ++calls;
          last_label = request.label;
          last_path = request.path;
          // Answer from another thread, as a media reader does.
          std::thread([request = std::move(request), responder] {
            fw::SchemeResponse response{206, {{"content-type", "video/webm"}}, {}};
            std::string body = "0123456789";
            if (request.method == "HEAD") {
              response.headers.emplace_back("content-length", "10");
            } else {
              response.body.assign(body.begin(), body.end());
            }
            responder.respond(std::move(response));
          }).detach();
        },
        "tarnixleaf://localhost");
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

}  // namespace
