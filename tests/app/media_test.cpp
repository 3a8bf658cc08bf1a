// The loopback media road: byte ranges, token and Host checks, and a <video>
// that plays through it with an untainted canvas draw.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
namespace json = boost::json;
using namespace tarnix::apptest;

namespace {

std::string read_fixture() {
  std::ifstream in(std::string(TARNIX_SOURCE_DIR) + "/tests/app/fixtures/clip.webm", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A media handler that answers ranges of one clip, as the media store will.
void serve_clip(const std::string& clip, fw::SchemeRequest request, fw::Responder responder) {
  if (request.label != "main" || request.path != "/clip.webm") {
    return responder.respond({404, {{"cache-control", "no-store"}}, {}});
  }
  std::size_t start = 0;
  std::size_t end = clip.size() - 1;
  if (auto range = request.header("range")) {
    if (std::sscanf(range->c_str(), "bytes=%zu-%zu", &start, &end) < 1 || start >= clip.size()) {
      return responder.respond({416, {{"cache-control", "no-store"}}, {}});
    }
    end = std::min(end, clip.size() - 1);
  }
  fw::SchemeResponse response;
  response.status = 206;
  response.headers = {{"content-type", "video/webm"},
                      {"accept-ranges", "bytes"},
                      {"content-range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                            std::to_string(clip.size())},
                      {"cache-control", "no-store"}};
  if (request.method != "HEAD") response.body.assign(clip.begin() + start, clip.begin() + end + 1);
  responder.respond(std::move(response));
}

struct HttpReply {
  int status = 0;
  std::string head;
  std::string body;
};

// One plain HTTP/1.1 request to 127.0.0.1 with the given Host and extra headers.
HttpReply http_get(int port, const std::string& path, const std::string& host,
                   const std::string& extra = "") {
  HttpReply reply;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return reply;
  }
  std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "Connection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  std::size_t split = all.find("\r\n\r\n");
  if (split == std::string::npos) return reply;
  reply.head = all.substr(0, split);
  reply.body = all.substr(split + 4);
  std::sscanf(reply.head.c_str(), "HTTP/1.1 %d", &reply.status);
  return reply;
}

TEST(AppMediaRoadTest, RangesTokensHostsAndPlayback) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  const std::string clip = read_fixture();
  ASSERT_GT(clip.size(), 1000u);

  json::value page_report;
  std::string base;
  std::thread prober;
  std::mutex mutex;
  std::map<std::string, HttpReply> probes;

  fw::AppBuilder builder;
  builder.media_handler = [&clip](fw::SchemeRequest request, fw::Responder responder) {
    serve_clip(clip, std::move(request), std::move(responder));
  };
  builder.commands = [&](fw::Invocation& call) {
    if (call.name != "report") return false;
    page_report = parse(call.args);
    call.responder.json("null");
    call.app->exit(0);
    return true;
  };
  builder.setup = [&](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    if (auto made = app->create_window(test_window("main", "media.html")); !made) return made;
    base = app->media_base("main").value_or("");
    // Probe the server from another thread while the page plays.
    prober = std::thread([&, base = base] {
      int port = 0;
      std::sscanf(base.c_str(), "http://127.0.0.1:%d/", &port);
      std::string host = "127.0.0.1:" + std::to_string(port);
      std::string path = base.substr(base.find('/', 7)) + "clip.webm";
      std::string other_token = "/" + std::string(32, '0') + "/clip.webm";
      std::map<std::string, HttpReply> results;
      results["range"] =
          http_get(port, path, host, "Range: bytes=100-163\r\nOrigin: tarnixleaf://localhost\r\n");
      results["no token"] = http_get(port, "/clip.webm", host);
      results["other token"] = http_get(port, other_token, host);
      results["foreign host"] = http_get(port, path, "evil.example:" + std::to_string(port));
      results["localhost name"] = http_get(port, path, "localhost:" + std::to_string(port));
      std::lock_guard lock(mutex);
      probes = std::move(results);
    });
    return {};
  };
  int status = run_app(std::move(builder), test_context("org.tarnix.apptest.media"));
  if (prober.joinable()) prober.join();
  ASSERT_EQ(status, 0) << "the page never reported";

  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  const auto& range = probes.at("range");
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, clip.substr(100, 64));
  EXPECT_NE(range.head.find("content-range: bytes 100-163/" + std::to_string(clip.size())), std::string::npos)
      << range.head;
  EXPECT_NE(range.head.find("access-control-allow-origin: tarnixleaf://localhost"), std::string::npos)
      << range.head;
  for (const char* refused : {"no token", "other token", "foreign host", "localhost name"}) {
    EXPECT_GE(probes.at(refused).status, 400) << refused;
    EXPECT_TRUE(probes.at(refused).body.empty()) << refused;
  }

  const auto& r = page_report.as_object();
  ASSERT_TRUE(r.contains("played")) << json::serialize(page_report);
  EXPECT_TRUE(r.at("untainted").as_bool());
  EXPECT_TRUE(r.at("src").as_bool());
}

}  // namespace
