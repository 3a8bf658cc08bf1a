// The loopback media road: byte ranges, token and Host checks, and a <video>
// that plays through it with an untainted canvas draw.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "tests/app/harness.hpp"
#include "tests/support/loopback_http.hpp"

namespace fw = tarnix::framework;
namespace json = boost::json;
using namespace tarnix::apptest;
using tarnix::testing::HttpReply;
using tarnix::testing::loopback_get;

namespace {

// A file that cannot be opened gives an empty string, which the size check at the start of the
// test catches.
std::string read_fixture() {
  std::ifstream in(std::string(TARNIX_SOURCE_DIR) + "/tests/app/fixtures/clip.webm", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A media handler that answers ranges of one clip, as the media store will.
void serve_clip(const std::string& clip, fw::SchemeRequest request, fw::Responder responder) {
  if (request.label != "main" || request.path != "/clip.webm") {
    return responder.respond({404, {{"cache-control", "no-store"}}, {}, {}});
  }
  std::size_t start = 0;
  // Both ends are inclusive, as in the Range header. The clip must not be empty, or this
  // subtraction would wrap around.
  std::size_t end = clip.size() - 1;
  if (auto range = request.header("range")) {
    // One parsed number is enough: "bytes=100-" sets start to 100 and leaves end at the last byte.
    // A start at or past the clip's size is answered with 416.
    if (std::sscanf(range->c_str(), "bytes=%zu-%zu", &start, &end) < 1 || start >= clip.size()) {
      return responder.respond({416, {{"cache-control", "no-store"}}, {}, {}});
    }
    // An end past the clip is cut to its last byte, so the copy below stays inside the string.
    end = std::min(end, clip.size() - 1);
  }
  fw::SchemeResponse response;
  response.status = 206;
  response.headers = {{"content-type", "video/webm"},
                      {"accept-ranges", "bytes"},
                      {"content-range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                            std::to_string(clip.size())},
                      {"cache-control", "no-store"}};
  // HEAD gets the same headers without the bytes. The end is inclusive, hence the + 1: for 100-163
  // the copy stops before offset 164 and holds 64 bytes.
  if (request.method != "HEAD") response.body.assign(clip.begin() + start, clip.begin() + end + 1);
  responder.respond(std::move(response));
}

// Two checks share one run: the page plays the clip and reports what it saw, while a second thread
// sends raw requests to the same server. The page's report ends the run, and the results are
// compared only after both are done.
TEST(AppMediaRoadTest, RangesTokensHostsAndPlayback) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  const std::string clip = read_fixture();
  // Makes sure the clip was found and is long enough for the byte range requested below.
  ASSERT_GT(clip.size(), 1000u);

  json::value page_report;
  std::string base;
  std::thread prober;
  std::mutex mutex;
  std::map<std::string, HttpReply> probes;

  fw::AppBuilder builder;
  // The clip is captured by reference, which holds because it outlives run_app.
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
    // The base address is asked for by window label, so the window is created first. Without an
    // address it stays empty and the prefix check after the run fails.
    base = app->media_base("main").value_or("");
    // Probe the server from another thread while the page plays.
    prober = std::thread([&, base = base] {
      int port = 0;
      // The port is not fixed in the test, so it is taken from the base address.
      std::sscanf(base.c_str(), "http://127.0.0.1:%d/", &port);
      std::string host = "127.0.0.1:" + std::to_string(port);
      std::string path = base.substr(base.find('/', 7)) + "clip.webm";
      std::string other_token = "/" + std::string(32, '0') + "/clip.webm";
      std::map<std::string, HttpReply> results;
      // The Origin header is sent so that the reply's access-control-allow-origin can be checked;
      // the page's canvas stays readable only if its origin is allowed.
      results["range"] =
          loopback_get(port, path, host, "Range: bytes=100-163\r\nOrigin: tarnixleaf://localhost\r\n");
      results["no token"] = loopback_get(port, "/clip.webm", host);
      results["other token"] = loopback_get(port, other_token, host);
      // This request and the next use the valid path and the real port, so the host name alone
      // must cause the refusal. Even "localhost" has to be refused.
      results["foreign host"] = loopback_get(port, path, "evil.example:" + std::to_string(port));
      results["localhost name"] = loopback_get(port, path, "localhost:" + std::to_string(port));
      // The replies are gathered in a local map first, so the lock is not held during network
      // calls.
      std::lock_guard lock(mutex);
      probes = std::move(results);
    });
    return {};
  };
  int status = run_app(std::move(builder), test_context("org.tarnix.apptest.media"));
  // Joined before the first assertion that can leave the test: destroying a joinable std::thread
  // would end the whole process. It also makes `probes` complete before it is read.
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
  // The exact error status is left open, but a refused request must not carry any bytes.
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
