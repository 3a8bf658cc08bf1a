// Unlocking a vault that holds a large picture, in the whole program on its
// real pages: the vault of bench_picture_vault (a note with a 7 MB picture in
// its text and in each of its nine versions, a 124 MB vault file) in the data
// folder, the launch draft handed over, the PIN typed on the login dialog as
// real key presses; timed from the Enter key to the end of the frame that
// first draws the notebook's rows after the page's reload. Beside it, in the
// same process, the floor: reading the vault file and decoding its document,
// one PIN derivation, the AES-GCM open and a Boost.JSON parse of the payload.
// While the unlock runs, the page is asked every 100 ms what it shows (the
// login dialog, its Unlock button, the status line), so that a blank or
// silent window shows up.
// Each run is a process of its own (this program run again): three at the
// window's default size, two at its minimum size, and the figure is their
// median (the machine's load moves single runs by a tenth either way). Then
// one more at each size, not timed, takes snapshots 150 ms after the Enter
// key, after the dialog's answer (the PIN opened the vault) and after the
// reloaded page's start-up request. A snapshot holds the page while it is
// drawn for it: taken 150 ms after the dialog's answer, it fell in the middle
// of the start-up data's reading and made that 40 ms longer.
// Needs a display: ./scripts/with-test-session build/<dir>/bench/picture_unlock/bench_picture_unlock
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/picture_vault/picture_fixture.hpp"
#include "bench/support/child_run.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;
using tarnix::bench::run_child;
namespace fs = std::filesystem;

namespace {

constexpr int kFloorRounds = 3;
constexpr double kTargetRatio = 2.0;
constexpr unsigned kProbeMs = 100;
constexpr unsigned kSnapshotAfterMs = 150;

void trace(const std::string& step) {
  if (std::getenv("TARNIX_BENCH_TRACE")) std::fprintf(stderr, "picture unlock: %s\n", step.c_str());
}

double wall_ms() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()) /
         1000.0;
}

// The launch draft handed over; then, once the login dialog shows its PIN
// field (focused), the bench is told so.
constexpr const char* kOpenLogin = R"((() => {
  const t = setInterval(() => {
    const done = document.querySelector('[data-done]');
    if (!done || done.hidden || done.disabled) return;
    clearInterval(t);
    done.click();
    const w = setInterval(() => {
      const input = document.getElementById('login-pin-input');
      if (!input || document.activeElement !== input) return;
      clearInterval(w);
      requestAnimationFrame(() => setTimeout(() => window.__TARNIX__.invoke('apptest_login', {}), 0));
    }, 20);
  }, 20);
})();)";

// What the page shows now.
constexpr const char* kProbe = R"((() => {
  const dialog = document.querySelector('dialog[data-app-dialog]');
  const open = !!dialog?.open;
  const unlock = open ? [...dialog.querySelectorAll('button')].find((b) => b.textContent.startsWith('Unlock')) : null;
  const status = document.querySelector('[data-status]')?.textContent ?? '';
  const rows = document.querySelectorAll('[data-notes] [data-index]').length;
  const body = document.body ? document.body.getBoundingClientRect() : null;
  window.__TARNIX__.invoke('apptest_probe', { t: Date.now(), dialog: open,
    heading: open ? dialog.querySelector('h1')?.textContent ?? '' : '',
    unlockDisabled: unlock ? unlock.disabled : null, unlockText: unlock ? unlock.textContent : null,
    status, rows, painted: !!body && body.height > 0, busy: document.querySelector('[aria-busy=true]') !== null });
})();)";

// Evaluated when the reloaded page asks for its start-up data: reports the
// end of the frame that first draws rows, with the page's timeline marks
// (from its mount).
constexpr const char* kWatchRows = R"((() => {
  const rows = () => document.querySelectorAll('[data-notes] [data-index]').length;
  const report = () => requestAnimationFrame(() => setTimeout(() => {
    const m = performance.getEntriesByType('mark');
    const t0 = m.find((e) => e.name === 'mount')?.startTime ?? 0;
    const timeline = m.map((e) => `${e.name} ${(e.startTime - t0).toFixed(0)}`);
    timeline.push(`rows drawn ${(performance.now() - t0).toFixed(0)}`);
    window.__TARNIX__.invoke('apptest_rows', { t: Date.now(), rows: rows(), timeline });
  }, 0));
  if (rows()) return report();
  const watch = new MutationObserver(() => { if (rows()) { watch.disconnect(); report(); } });
  watch.observe(document, { childList: true, subtree: true });
})();)";

struct Run {
  std::string size;  // "960x650" or "620x430"
  double enter = 0;  // wall ms of the Enter key
  double login_asked = 0, login_answered = 0, startup_asked = 0, rows_drawn = 0;
  int rows = 0;
  boost::json::array timeline;
  std::vector<std::string> shown;     // what each probe saw, in order, repeats folded
  bench::picture::FloorPhases floor;  // the median round's
  std::vector<std::string> snapshots;
  std::string error;
};

std::string describe_probe(const json::Value& args) {
  auto text = [&](const char* key) {
    const auto* v = args.find(key);
    return v ? std::string(v->as_string().value_or("")) : std::string();
  };
  auto flag = [&](const char* key) {
    const auto* v = args.find(key);
    return v && v->as_bool().value_or(false);
  };
  const auto* rows = args.find("rows");
  const int row_count = rows ? static_cast<int>(rows->as_double().value_or(0)) : 0;
  std::string out;
  if (flag("dialog")) {
    out = "dialog \"" + text("heading") + "\"";
    if (flag("unlockDisabled")) out += ", Unlock disabled";
  } else if (row_count > 0) {
    out = "notebook rows";
  } else {
    out = flag("painted") ? "page without dialog" : "nothing painted";
  }
  if (flag("busy")) out += ", busy";
  if (const std::string status = text("status"); !status.empty()) out += ", status \"" + status + "\"";
  return out;
}

int run_one(const std::string& size, bool with_snapshots) {
  if (!have_display()) {
    std::printf("picture unlock: needs a display (run it with ./scripts/with-test-session)\n");
    return 2;
  }
  tarnix::testing::TempDir home;
  const fs::path data = home.path() / std::string(platform::kDataFolderName);
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  bench::picture::Fixture fixture = bench::picture::write_fixture(true, data);
  fixture.state = {};  // the bench keeps only what the floor opens

  Run run;
  run.size = size;
  const bool narrow = size == "620x430";
  ProgramRun program;
  program.mode = desktop::SelfTestMode::Normal;
  program.pool = std::make_shared<platform::BlockingPool>(2);  // as the program's own
  bool entered = false;
  auto fail = [&](const fw::AppHandle& app, std::string why) {
    run.error = std::move(why);
    app->exit(1);
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    if (narrow) {
      (void)app->set_window_min_size("main", 620, 430);
      resize_window("Tarnixleaf", 620, 430);
    }
    (void)app->eval("main", kOpenLogin);
  };
  // A snapshot of what the window shows `after_ms` from now, unless the rows
  // are drawn by then.
  auto snapshot_later = [&](const fw::AppHandle& app, const std::string& step, unsigned after_ms) {
    if (!with_snapshots) return;
    repeat_until(
        [&, app, step] {
          if (run.rows_drawn > 0) return true;
          const std::string name = "picture-unlock-" + step + "-" + run.size + ".png";
          save_snapshot(app, "main", name, [&run, name](bool written) {
            if (written) run.snapshots.push_back(name);
          });
          return true;
        },
        after_ms);
  };
  program.intercept = [&](fw::Invocation& call) {
    if (!entered) return false;
    trace("command " + call.name);
    if (call.name == "dialog_login_pin" && run.login_asked == 0) run.login_asked = wall_ms();
    if (call.name == "dialog_reply" && run.login_answered == 0) {
      run.login_answered = wall_ms();
      snapshot_later(call.app, "opening", kSnapshotAfterMs);
    }
    if (call.name == "bootstrap_editor" && run.startup_asked == 0) {
      run.startup_asked = wall_ms();
      (void)call.app->eval("main", kWatchRows);
      snapshot_later(call.app, "reloading", kSnapshotAfterMs);
    }
    return false;
  };
  program.on_test_command = [&](const fw::AppHandle& app, const std::string& command,
                                const json::Value& args) {
    trace(command);
    auto number = [&](const char* key) {
      const auto* v = args.find(key);
      return v ? v->as_double().value_or(0) : 0.0;
    };
    if (command == "apptest_login") {
      // The PIN as real keys into the focused field, then Enter.
      focus_window("Tarnixleaf");
      type_text("Tarnixleaf", bench::picture::kPin);
      auto ticks = std::make_shared<int>(0);
      repeat_until([&, app, ticks] {
        if (++*ticks < 3) return false;  // the keys reach the page first
        entered = true;
        run.enter = wall_ms();
        press_key("Tarnixleaf", GDK_KEY_Return);
        (void)app->eval("main", kProbe);
        // The page is asked what it shows until the rows are drawn.
        repeat_until(
            [&, app] {
              if (run.rows_drawn > 0 || !run.error.empty()) return true;
              (void)app->eval("main", kProbe);
              return false;
            },
            kProbeMs);
        snapshot_later(app, "checking", kSnapshotAfterMs);
        return true;
      });
    } else if (command == "apptest_probe") {
      if (!entered || run.rows_drawn > 0) return;
      std::string seen = describe_probe(args);
      if (run.shown.empty() || run.shown.back() != seen) run.shown.push_back(std::move(seen));
    } else if (command == "apptest_rows") {
      run.rows_drawn = number("t");
      run.rows = static_cast<int>(number("rows"));
      if (const auto* marks = args.find("timeline"); marks && marks->if_array())
        for (const auto& mark : *marks->if_array())
          run.timeline.emplace_back(std::string(mark.as_string().value_or("")));
      if (run.rows == 0) return fail(app, "no rows drawn");
      if (!with_snapshots) return app->exit(0);
      save_snapshot(app, "main", "picture-unlock-opened-" + run.size + ".png", [app](bool) { app->exit(0); });
    }
  };
  const int code =
      program.run(std::string("org.tarnix.bench.picture-unlock.") + (narrow ? "narrow" : "wide"), 300);
  if (run.error.empty() && run.rows_drawn == 0)
    run.error = "the rows were never drawn (exit " + std::to_string(code) + ")";

  std::vector<bench::picture::FloorPhases> floors;
  for (int i = 0; i < kFloorRounds; ++i) floors.push_back(bench::picture::floor_round_from_file(fixture));
  std::sort(floors.begin(), floors.end(), [](const auto& a, const auto& b) { return a.total() < b.total(); });
  run.floor = floors[floors.size() / 2];

  boost::json::array shown, snapshots;
  for (const auto& s : run.shown) shown.emplace_back(s);
  for (const auto& s : run.snapshots) snapshots.emplace_back(s);
  boost::json::object out{{"size", run.size},
                          {"total", run.rows_drawn - run.enter},
                          {"login", run.login_asked - run.enter},
                          {"answered", run.login_answered - run.enter},
                          {"startup", run.startup_asked - run.enter},
                          {"rows", run.rows},
                          {"floor", run.floor.total()},
                          {"floorRead", run.floor.read},
                          {"floorDerive", run.floor.derive},
                          {"floorOpen", run.floor.open},
                          {"floorParse", run.floor.parse},
                          {"timeline", run.timeline},
                          {"shown", shown},
                          {"snapshots", snapshots},
                          {"fileBytes", fs::file_size(platform::vault_file_path(data))},
                          {"plainBytes", fixture.plain_size},
                          {"error", run.error}};
  std::printf("RESULT %s\n", boost::json::serialize(out).c_str());
  std::fflush(stdout);
  return code == 0 && run.error.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--run")
    return run_one(argv[2], argc == 4 && std::string_view(argv[3]) == "--snapshots");
  if (!std::getenv("DISPLAY")) {
    std::printf("picture unlock: needs a display (run it with ./scripts/with-test-session)\n");
    return 0;
  }
  std::vector<double> ratios, totals, floors;
  bool described = false;
  for (const char* size : {"960x650", "620x430", "960x650", "620x430", "960x650"}) {
    const auto r = run_child(argv[0], size);
    if (!r) {
      std::printf("the %s run gave no result\n", size);
      continue;
    }
    auto num = [&](const char* key) { return r->at(key).to_number<double>(); };
    if (!described) {
      std::printf(
          "vault: a note with a %.1f MB picture in its text and in each of its %d versions; %.1f MB "
          "notebook, %.1f MB vault file\n",
          bench::picture::kPictureBytes / 1e6, bench::picture::kVersions, num("plainBytes") / 1e6,
          num("fileBytes") / 1e6);
      described = true;
    }
    if (const auto& error = r->at("error").as_string(); !error.empty()) {
      std::printf("the %s run failed: %s\n", size, error.c_str());
      continue;
    }
    const double ratio = num("total") / num("floor");
    ratios.push_back(ratio);
    totals.push_back(num("total"));
    floors.push_back(num("floor"));
    std::printf(
        "%s: Enter to rows drawn %.0f ms (the PIN check asked at %.0f ms, the dialog answered at %.0f ms, "
        "the "
        "reloaded page asked for its start-up data at %.0f ms; %d rows); floor %.0f ms (file read and "
        "decoded %.0f, derivation %.0f, AES-GCM open %.0f, parse %.0f); %.2fx (%.2fx without the file "
        "read)\n",
        size, num("total"), num("login"), num("answered"), num("startup"), static_cast<int>(num("rows")),
        num("floor"), num("floorRead"), num("floorDerive"), num("floorOpen"), num("floorParse"), ratio,
        num("total") / (num("floor") - num("floorRead")));
    std::printf("  page timeline from its mount:");
    for (const auto& mark : r->at("timeline").as_array()) std::printf(" | %s", mark.as_string().c_str());
    std::printf("\n  on screen meanwhile:");
    for (const auto& seen : r->at("shown").as_array()) std::printf(" | %s", seen.as_string().c_str());
    std::printf("\n");
  }
  // The snapshot runs: their times are not counted.
  for (const char* size : {"960x650", "620x430"}) {
    const auto r = run_child(argv[0], std::string(size) + " --snapshots");
    if (!r || !r->at("error").as_string().empty()) {
      std::printf("the %s snapshot run failed%s%s\n", size, r ? ": " : "",
                  r ? r->at("error").as_string().c_str() : "");
      continue;
    }
    std::printf(
        "%s, untimed, snapshots %u ms after the Enter key, the dialog's answer and the start-up request:",
        size, kSnapshotAfterMs);
    for (const auto& name : r->at("snapshots").as_array()) std::printf(" %s", name.as_string().c_str());
    std::printf("\n  on screen meanwhile:");
    for (const auto& seen : r->at("shown").as_array()) std::printf(" | %s", seen.as_string().c_str());
    std::printf("\n");
  }
  if (ratios.empty()) {
    std::printf("picture note unlock -> rows drawn: no run finished\n");
    return 1;
  }
  auto median_of = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf(
      "picture note unlock -> rows drawn: %.2fx (target <= %.0fx); %.0f ms, floor %.0f ms (medians)\n",
      median_of(ratios), kTargetRatio, median_of(totals), median_of(floors));
  return 0;
}
