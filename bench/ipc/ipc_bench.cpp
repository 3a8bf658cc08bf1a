// Throughput of the page bridge on a real web view:
//  - page -> native: command round trips per second and MB/s of a 20 MB JSON
//    argument through the ipc: scheme (fetch POST);
//  - native -> page: the same through webkit_web_view_evaluate_javascript
//    (an event whose payload is a JSON literal), each acknowledged by a command.
// Needs a display: run it with ./scripts/with-test-session build/<dir>/bench/ipc/bench_ipc
#include <glib.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/app/app_context.hpp"
#include "framework/api/app.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "tests/support/page_folder.hpp"

namespace fw = tarnix::framework;
using Clock = std::chrono::steady_clock;

namespace {

std::shared_ptr<fw::AppContext> bench_context() {
  return tarnix::testing_support::context_with_pages("org.tarnix.bench.ipc",
                                                      std::string(TARNIX_SOURCE_DIR) + "/bench/ipc/page");
}

constexpr int kSmallEvents = 500;
constexpr int kBigEvents = 5;

struct State {
  boost::json::object page_result;
  std::string big_payload;
  int acks = 0;
  Clock::time_point start;
  double small_seconds = 0;
  double big_seconds = 0;
  bool failed = false;
};

void send_next(const fw::AppHandle& app, State& s) {
  if (s.acks < kSmallEvents) {
    (void)app->emit_to("main", "bench-small", "{\"n\":" + std::to_string(s.acks) + "}");
  } else {
    (void)app->emit_to("main", "bench-big", s.big_payload);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_ipc needs a display: run it with ./scripts/with-test-session\n");
    return 2;
  }
  State s;
  s.big_payload = "{\"data\":\"" + std::string(20 * 1000 * 1000, 'y') + "\"}";

  fw::AppBuilder builder;
  builder.commands = [&s](fw::Invocation& call) {
    const auto& app = call.app;
    if (call.name == "bench_ping") {
      call.responder.json("null");
    } else if (call.name == "bench_sink") {
      // Parse as the program's dispatcher would, then answer the size.
      boost::system::error_code ec;
      auto value = boost::json::parse(call.args, ec);
      call.responder.json(ec ? "0" : std::to_string(call.args.size()));
    } else if (call.name == "bench_report") {
      call.responder.json("null");
      boost::system::error_code ec;
      auto value = boost::json::parse(call.args, ec);
      if (ec || !value.is_object() || value.as_object().contains("error")) {
        std::fprintf(stderr, "page failed: %s\n", call.args.c_str());
        s.failed = true;
        app->exit(1);
        return true;
      }
      s.page_result = value.as_object();
      s.start = Clock::now();
      send_next(app, s);
    } else if (call.name == "bench_ack") {
      call.responder.json("null");
      ++s.acks;
      if (s.acks == kSmallEvents) {
        s.small_seconds = std::chrono::duration<double>(Clock::now() - s.start).count();
        s.start = Clock::now();
      }
      if (s.acks == kSmallEvents + kBigEvents) {
        s.big_seconds = std::chrono::duration<double>(Clock::now() - s.start).count();
        app->exit(0);
        return true;
      }
      send_next(app, s);
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    fw::WindowConfig config;
    config.label = "main";
    config.document = "bench.html";
    config.title = "ipc bench";
    return app->create_window(config);
  };
  auto runner =
      fw::gtk::build_app(std::move(builder), bench_context(), std::vector<std::string>(argv, argv + argc));
  if (!runner) {
    std::fprintf(stderr, "build failed: %s\n", runner.error().message.c_str());
    return 1;
  }
  auto result = (*runner)->run({});
  if (!result || *result != 0 || s.failed) return 1;

  auto number = [&](const char* key) { return s.page_result.at(key).to_number<double>(); };
  const double mb = number("bigBytes") / 1e6;
  const double ipc_rts = number("smallRuns") / (number("smallMs") / 1000);
  const double ipc_mbs = mb * number("bigRuns") / (number("bigMs") / 1000);
  const double eval_rts = kSmallEvents / s.small_seconds;
  const double eval_mbs = (static_cast<double>(s.big_payload.size()) / 1e6) * kBigEvents / s.big_seconds;
  std::printf(
      "page -> native, ipc: fetch POST:        %8.0f round trips/s, %7.1f MB/s (%.0f MB JSON argument)\n",
      ipc_rts, ipc_mbs, mb);
  std::printf(
      "native -> page, evaluate_javascript:  %8.0f round trips/s, %7.1f MB/s (%.0f MB JSON payload)\n",
      eval_rts, eval_mbs, static_cast<double>(s.big_payload.size()) / 1e6);
  std::printf("ratio ipc/eval: round trips %.2f, throughput %.2f\n", ipc_rts / eval_rts, ipc_mbs / eval_mbs);
  return 0;
}
