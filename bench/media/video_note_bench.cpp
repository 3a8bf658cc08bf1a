// A small video from the file chooser to its note, in the whole program on its
// real pages (the self-test mode's vault, its data in a fresh folder): from
// the chooser's answer to the end of the frame that first shows the new
// note's player, five times in one run; then three times while a long job
// holds the shared blocking pool, as a sync run against a slow bucket does
// (held until the note shows, or 15 s). Limit: 1 s on an idle machine.
// Needs a display: ./scripts/with-test-session build/<dir>/bench/media/bench_video_note
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

constexpr int kRounds = 5;
constexpr int kBusyRounds = 3;
constexpr auto kLongestHold = std::chrono::seconds(15);
constexpr double kLimitSeconds = 1.0;

double wall_ms() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()) /
         1000.0;
}

// Reports, in a task after the frame that first shows a note's player other
// than the one shown now, the wall-clock time (the page and this process share
// the clock).
constexpr const char* kWatchNote = R"((() => {
  const shown = () => document.querySelector('[data-video-note] video[data-media]');
  const before = shown()?.dataset.media ?? '';
  const check = () => {
    const player = shown();
    if (!player || player.dataset.media === before || player.getClientRects().length === 0) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => {
      window.__TARNIX__.invoke('apptest_note_shown', { t: Date.now(), status: document.querySelector('[data-status]')?.textContent ?? '' });
    }, 0));
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, { subtree: true, childList: true, attributes: true });
})();)";

}  // namespace

int main() {
  if (!have_display()) {
    std::printf("video note: needs a display (run it with ./scripts/with-test-session)\n");
    return 0;
  }
  tarnix::testing::TempDir temp;
  const auto fixture =
      std::filesystem::path(TARNIX_SOURCE_DIR) / "desktop/self_test/fixtures/sample_clip.webm";
  const auto size = std::filesystem::file_size(fixture);

  std::vector<double> seconds;
  double answered = 0;
  std::string last_status;
  std::shared_ptr<std::promise<void>> hold;  // lets the busy round's job go
  ProgramRun program;
  auto next_round = [&](const fw::AppHandle& app) {
    const auto picked = temp.path() / ("Clip " + std::to_string(seconds.size() + 1) + ".webm");
    std::filesystem::copy_file(fixture, picked, std::filesystem::copy_options::overwrite_existing);
    if (static_cast<int>(seconds.size()) >= kRounds) {
      hold = std::make_shared<std::promise<void>>();
      program.pool->post([released = hold->get_future()] { released.wait_for(kLongestHold); });
    }
    (void)app->eval("main", kWatchNote);
    (void)app->eval("main", "document.querySelector('[data-new-video]').click();");
    choose_file(picked, [&answered] { answered = wall_ms(); });
  };
  program.on_ready = next_round;
  program.on_test_command = [&](const fw::AppHandle& app, const std::string& name, const json::Value& args) {
    if (name != "apptest_note_shown") return;
    const auto* t = args.find("t");
    const auto* status = args.find("status");
    last_status = status ? std::string(status->as_string().value_or("")) : "";
    seconds.push_back(((t ? t->as_double().value_or(0) : 0) - answered) / 1000.0);
    if (hold) hold->set_value();
    hold.reset();
    if (static_cast<int>(seconds.size()) == kRounds + kBusyRounds) {
      app->exit(0);
      return;
    }
    // The page settles (poster, save) before the next round.
    auto ticks = std::make_shared<int>(0);
    repeat_until([app, ticks, &next_round] {
      if (++*ticks < 10) return false;
      next_round(app);
      return true;
    });
  };
  const int code = program.run("org.tarnix.bench.video-note", 180);
  if (code != 0 || static_cast<int>(seconds.size()) != kRounds + kBusyRounds) {
    std::printf("video note: the run ended after %zu of %d notes (status: %s)\n", seconds.size(),
                kRounds + kBusyRounds, last_status.c_str());
    return 1;
  }
  const auto print = [&](const char* when, std::vector<double> times) {
    const double first = times.front();
    std::sort(times.begin(), times.end());
    std::printf(
        "small video (%llu bytes, WebM), %s: file chooser's answer to its note's first frame: first %.0f ms, "
        "median %.0f ms, slowest %.0f ms of %zu; slowest %.2fx the 1 s limit (target <= 1.0x)\n",
        static_cast<unsigned long long>(size), when, first * 1000, times[times.size() / 2] * 1000,
        times.back() * 1000, times.size(), times.back() / kLimitSeconds);
  };
  print("idle program", {seconds.begin(), seconds.begin() + kRounds});
  print("shared blocking pool held", {seconds.begin() + kRounds, seconds.end()});
  return 0;
}
