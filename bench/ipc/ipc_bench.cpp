// Throughput of the page bridge on a real web view, for a 20 MB argument:
//  - page -> native: command round trips per second and MB/s of invoke through
//    the ipc: scheme, with the page's phases (JSON.stringify, UTF-8 encoding),
//    our own read and join of the parts, and what remains (WebKit's transfer);
//    beside it, in the same rounds, other roads for the same argument: 512 KB
//    and 1 MB parts, one whole body, and WebKit's share of the script message
//    channel;
//  - native -> page: an event whose payload travels by one-time token (read in
//    parts through the message channel and JSON.parse'd by the page), handed
//    over as a string the caller built (as the program's large events are) and
//    from a view that emit_to copies, and the same event as one script
//    literal, each acknowledged by a command;
//  - the GTK main loop's largest stall during each, and ratios to memcpy.
// Each figure is printed beside its goal.
// Needs a display: run it with ./scripts/with-test-session build/<dir>/bench/ipc/bench_ipc
#include <gio/gio.h>
#include <glib.h>
#include <time.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/support/timing.hpp"
#include "desktop/app/app_context.hpp"
#include "framework/api/app.hpp"
#include "framework/api/page_bridge.hpp"
#include "framework/gtk/body_reader.hpp"
#include "framework/gtk/body_uploads.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "tests/support/page_folder.hpp"

namespace fw = tarnix::framework;
using Clock = std::chrono::steady_clock;

namespace {

using namespace tarnix::bench;

std::shared_ptr<fw::AppContext> bench_context() {
  return tarnix::testing_support::context_with_pages("org.tarnix.bench.ipc",
                                                     std::string(TARNIX_SOURCE_DIR) + "/bench/ipc/page");
}

constexpr int kSmallEvents = 500;
constexpr int kBigEvents = 5;
constexpr guint kIdleMs = 1000;
constexpr std::size_t kPart = 256 * 1024;  // the page interface's part, ASCII

// The main thread's CPU time so far, in milliseconds.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A GTK timer ticking every 5 ms; its largest gap is the main loop's longest
// stall. The main thread's CPU time between two ticks is the part of a gap
// the loop itself spent working, without the time other processes on a
// shared machine took the processor away.
struct LoopWatch {
  guint source = 0;
  Clock::time_point last;
  Clock::duration largest{};
  double last_cpu = 0;
  double largest_cpu = 0;
  void start() {
    stop();
    last = Clock::now();
    largest = {};
    last_cpu = thread_cpu_ms();
    largest_cpu = 0;
    source = g_timeout_add(
        5,
        +[](gpointer data) -> gboolean {
          static_cast<LoopWatch*>(data)->tick();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  void tick() {
    auto now = Clock::now();
    largest = std::max(largest, now - last);
    last = now;
    double cpu = thread_cpu_ms();
    largest_cpu = std::max(largest_cpu, cpu - last_cpu);
    last_cpu = cpu;
  }
  double stop() {
    if (!source) return 0;
    tick();
    g_source_remove(source);
    source = 0;
    return std::chrono::duration<double, std::milli>(largest).count();
  }
};

enum class Phase { small, token, token_copied, literal };

struct State {
  boost::json::object page_result;
  std::string big_payload;
  std::vector<std::string> big_payloads;  // one per event, built before, handed over
  std::string big_script;                 // the literal road's script, made once
  Phase phase = Phase::small;
  int acks = 0;
  Clock::time_point start;
  double small_seconds = 0;
  double token_seconds = 0;
  double copied_seconds = 0;
  double literal_seconds = 0;
  double sink_stall_ms = 0;
  double token_stall_ms = 0;
  double copied_stall_ms = 0;
  double literal_stall_ms = 0;
  double idle_stall_ms = 0;
  double token_busy_ms = 0;  // the largest main thread CPU time between two ticks
  double copied_busy_ms = 0;
  double idle_busy_ms = 0;
  fw::AppHandle app;  // kept for the idle watch's end
  LoopWatch watch;
  bool failed = false;
};

void send_next(const fw::AppHandle& app, State& s) {
  switch (s.phase) {
    case Phase::small:
      (void)app->emit_to("main", "bench-small", "{\"n\":" + std::to_string(s.acks) + "}");
      break;
    case Phase::token:
      (void)app->emit_to("main", "bench-big", std::move(s.big_payloads.at(static_cast<std::size_t>(s.acks))));
      break;
    case Phase::token_copied:
      (void)app->emit_to("main", "bench-big", std::string_view(s.big_payload));
      break;
    case Phase::literal:
      (void)app->eval("main", s.big_script);
      break;
  }
}

// memcpy of the same bytes, MB/s (the best of a few runs).
double memcpy_mbs(const std::string& bytes) {
  std::vector<char> target(bytes.size());
  double best = 0;
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    std::memcpy(target.data(), bytes.data(), bytes.size());
    double mbs = static_cast<double>(bytes.size()) / 1e6 / seconds_since(start);
    best = std::max(best, mbs);
  }
  return best;
}

// Our own share of a page -> native body: reading each part from a stream
// (as WebKit hands it over) and joining the parts, MB/s.
double our_read_mbs(const std::string& bytes, double& first_ms) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    tarnix::framework::gtk::BodyUploads::Parts parts;
    parts.size = bytes.size();
    parts.parts.reserve(bytes.size() / kPart + 1);
    for (std::size_t at = 0; at < bytes.size(); at += kPart) {
      std::size_t n = std::min(kPart, bytes.size() - at);
      GInputStream* stream =
          g_memory_input_stream_new_from_data(bytes.data() + at, static_cast<gssize>(n), nullptr);
      auto part = tarnix::framework::gtk::read_body_now<std::string>(stream);
      g_object_unref(stream);
      parts.parts.push_back(std::move(*part));
    }
    auto join_start = Clock::now();
    std::string whole = std::move(parts).join();
    // The first join writes to memory the process never touched before.
    if (run == 0) first_ms = seconds_since(join_start) * 1000;
    double mbs = static_cast<double>(whole.size()) / 1e6 / seconds_since(start);
    best = std::max(best, mbs);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_ipc needs a display: run it with ./scripts/with-test-session\n");
    return 2;
  }
  State s;
  s.big_payload = "{\"data\":\"" + std::string(20 * 1000 * 1000, 'y') + "\"}";
  s.big_script = *fw::event_delivery_script("bench-big", s.big_payload);
  s.big_payloads.assign(kBigEvents, s.big_payload);
  double check_ms = 1e9;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    if (!fw::is_json(s.big_payload)) return 1;
    check_ms = std::min(check_ms, seconds_since(start) * 1000);
  }

  fw::AppBuilder builder;
  builder.commands = [&s](fw::Invocation& call) {
    const auto& app = call.app;
    if (call.name == "bench_ping") {
      call.responder.json("null");
    } else if (call.name == "bench_arm") {
      s.watch.start();
      call.responder.json("null");
    } else if (call.name == "bench_sink") {
      call.responder.json(std::to_string(call.args.size()));
    } else if (call.name == "bench_stall") {
      call.responder.json(std::to_string(s.watch.stop()));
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
      s.sink_stall_ms = s.page_result.at("bigStallMs").to_number<double>();
      s.start = Clock::now();
      send_next(app, s);
    } else if (call.name == "bench_ack") {
      call.responder.json("null");
      ++s.acks;
      // The next phase counts its own acknowledgements from now, watched.
      auto begin = [&s](Phase next) {
        s.phase = next;
        s.acks = 0;
        s.watch.start();
        s.start = Clock::now();
      };
      if (s.phase == Phase::small && s.acks == kSmallEvents) {
        s.small_seconds = seconds_since(s.start);
        begin(Phase::token);
      } else if (s.phase == Phase::token && s.acks == kBigEvents) {
        s.token_seconds = seconds_since(s.start);
        s.token_stall_ms = s.watch.stop();
        s.token_busy_ms = s.watch.largest_cpu;
        begin(Phase::token_copied);
      } else if (s.phase == Phase::token_copied && s.acks == kBigEvents) {
        s.copied_seconds = seconds_since(s.start);
        s.copied_stall_ms = s.watch.stop();
        s.copied_busy_ms = s.watch.largest_cpu;
        begin(Phase::literal);
      } else if (s.phase == Phase::literal && s.acks == kBigEvents) {
        s.literal_seconds = seconds_since(s.start);
        s.literal_stall_ms = s.watch.stop();
        // The same watch with nothing to do: the stalls the machine itself
        // causes (other processes, the scheduler), to read the others against.
        s.app = app;
        s.watch.start();
        g_timeout_add(
            kIdleMs,
            +[](gpointer data) -> gboolean {
              auto* state = static_cast<State*>(data);
              state->idle_stall_ms = state->watch.stop();
              state->idle_busy_ms = state->watch.largest_cpu;
              std::exchange(state->app, nullptr)->exit(0);
              return G_SOURCE_REMOVE;
            },
            &s);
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
  const double payload_mb = static_cast<double>(s.big_payload.size()) / 1e6;
  const double ipc_rts = number("smallRuns") / (number("smallMs") / 1000);
  const double call_ms = number("bigMs") / number("bigRuns");
  const double ipc_mbs = mb / (call_ms / 1000);
  const double stringify_ms = number("stringifyMs");
  const double encode_ms = number("encodeMs");
  const double memcpy = memcpy_mbs(s.big_payload);
  double first_join_ms = 0;
  const double read_mbs = our_read_mbs(s.big_payload, first_join_ms);
  const double read_ms = mb / read_mbs * 1000;
  const double eval_rts = kSmallEvents / s.small_seconds;
  const double token_mbs = payload_mb * kBigEvents / s.token_seconds;
  const double copied_mbs = payload_mb * kBigEvents / s.copied_seconds;
  const double literal_mbs = payload_mb * kBigEvents / s.literal_seconds;

  constexpr double kToNativeGoal = 200;  // MB/s
  constexpr double kToPageGoal = 100;    // MB/s
  constexpr double kStallGoal = 16;      // ms
  auto verdict = [](bool met) { return met ? "met" : "NOT MET"; };
  std::printf("memcpy of the same bytes:               %8.0f MB/s\n", memcpy);
  std::printf("page -> native, invoke:                 %8.0f round trips/s (small)\n", ipc_rts);
  std::printf("  %.0f MB JSON argument:                 %7.1f MB/s   goal >= %.0f MB/s: %s\n", mb, ipc_mbs,
              kToNativeGoal, verdict(ipc_mbs >= kToNativeGoal));
  std::printf(
      "  per call %.0f ms: JSON.stringify %.0f ms, our read and join %.1f ms (%.0f MB/s), WebKit's "
      "transfer and the rest %.0f ms\n",
      call_ms, stringify_ms, read_ms, read_mbs, std::max(0.0, call_ms - stringify_ms - read_ms));
  std::printf("  (our join into fresh memory, as each call's first touch of it: %.1f ms)\n", first_join_ms);
  std::printf("  (the page's TextEncoder on the same text takes %.0f ms: parts are sent as strings)\n",
              encode_ms);
  std::printf("  largest main loop stall:              %7.1f ms    goal <= %.0f ms: %s\n", s.sink_stall_ms,
              kStallGoal, verdict(s.sink_stall_ms <= kStallGoal));
  // The other roads, each call's time from the same JSON.stringify on.
  const auto& roads = s.page_result.at("roads").as_object();
  auto road_line = [&](const char* key, const char* what) {
    const auto& road = roads.at(key).as_object();
    const double mbs = mb / (road.at("ms").to_number<double>() / number("bigRuns") / 1000);
    std::printf("  %-37s %7.1f MB/s (%.2f of invoke), largest main loop stall %.1f ms\n", what, mbs,
                mbs / ipc_mbs, road.at("stallMs").to_number<double>());
  };
  std::printf("  the same argument by other roads, in the same rounds:\n");
  road_line("halfMegabyteParts", "512 KB parts, 4 in flight:");
  road_line("megabyteParts", "1 MB parts, 4 in flight:");
  road_line("oneBody", "one whole body:");
  road_line("channel", "message channel, WebKit's share only:");
  std::printf("native -> page, events:                 %8.0f round trips/s (small, script literal)\n",
              eval_rts);
  std::printf("  by token (channel parts + JSON.parse): %6.1f MB/s   goal >= %.0f MB/s: %s\n", token_mbs,
              kToPageGoal, verdict(token_mbs >= kToPageGoal));
  std::printf("  largest main loop stall:              %7.1f ms    goal <= %.0f ms: %s\n", s.token_stall_ms,
              kStallGoal, verdict(s.token_stall_ms <= kStallGoal));
  std::printf("  of which the main thread's own work:   %7.1f ms CPU (with nothing to do: %.1f ms)\n",
              s.token_busy_ms, s.idle_busy_ms);
  std::printf("  (emit_to's JSON check of the 20 MB payload, on the caller's thread: %.1f ms)\n", check_ms);
  std::printf(
      "  the same from a view, copied by emit_to: %.1f MB/s, largest main loop stall %.1f ms (%.1f ms CPU)\n",
      copied_mbs, s.copied_stall_ms, s.copied_busy_ms);
  std::printf(
      "  for comparison, one script literal (evaluate_javascript): %.1f MB/s, largest main loop stall %.1f "
      "ms\n",
      literal_mbs, s.literal_stall_ms);
  std::printf("largest main loop stall with nothing to do (%u ms, the machine's own floor): %.1f ms\n",
              kIdleMs, s.idle_stall_ms);
  std::printf("ratios to memcpy: page -> native %.4f, token %.4f, literal %.4f; token/literal %.2f\n",
              ipc_mbs / memcpy, token_mbs / memcpy, literal_mbs / memcpy, token_mbs / literal_mbs);
  return 0;
}
