// A note holding a large picture, in the whole program on its real pages (the
// self-test mode's vault, its data in a fresh folder), beside the same flows
// on the same vault without the picture:
//  - a search typed a key at a time: each key to the end of its frame;
//  - keys typed in the note while its typing saves go out: from the time each
//    key was due (real key presses, a few bursts with pauses long enough for
//    the typing save) to the end of the frame that shows it;
//  - a JPEG chosen in the file chooser into that note: from the chooser's
//    answer to the end of the frame after the picture is decoded;
//  - the note's row clicked after another note's: to the end of the frame
//    that shows its body.
// Three runs: "plain", 300 short notes and one note with nine saved
// versions, a 10 MB JPEG chosen; "picture", 300 short notes and one note with
// a 7 MB picture in it and in each of six versions (about 60 MB of notebook),
// a 10 MB JPEG chosen; "large", a 23 MB picture (a note takes 24 MB at most)
// in the note, a 23 MB one chosen. Each run is a process of its own (this program run again with
// the name of the run), so none inherits another's memory. The goals for a
// chosen picture depend on the cores the program may use: run it as it is and
// with its whole GUI stack on two cores (`taskset -c 6,7 ./scripts/with-test-session ...`).
// Needs a display: ./scripts/with-test-session build/<dir>/bench/picture_note/bench_picture_note
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <sched.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/picture_note/noisy_jpeg.hpp"
#include "bench/support/child_run.hpp"
#include "core/json/base64.hpp"
#include "core/json/reader.hpp"
#include "desktop/controller/save_queue.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;
using tarnix::bench::make_jpeg;
using tarnix::bench::run_child;

namespace {

// The notebooks of the runs: the picture run's note holds a 7 MB picture in
// it and in each of six versions, the large run's a 23 MB one (the largest a
// note takes is 24 MB) in it alone. The typing adds a version and the chosen
// picture goes in too: with more versions the vault would pass its 128 MB
// and the save's refusal would stop the run with its dialog.
struct Shape {
  const char* name;
  int versions;
  int stored_width, stored_height, stored_noise;  // 0: no picture in the vault
  int chosen_width, chosen_height, chosen_noise;
};
constexpr Shape kShapes[] = {
    {"plain", 9, 0, 0, 0, 6000, 4000, 14},
    {"picture", 6, 5000, 3400, 12, 6000, 4000, 14},
    {"large", 0, 8000, 6000, 18, 8000, 6000, 18},
};
constexpr int kOtherNotes = 300;
constexpr int kBursts = 4;
constexpr int kKeysPerBurst = 8;
constexpr double kKeyGapMs = 110;
constexpr double kBurstPauseMs = 900;  // more than the 500 ms typing save
constexpr double kPictureLimitS = 1.0;
constexpr double kPictureLimitTwoCoresS = 2.0;
constexpr double kOpenLimitMs = 200;
constexpr double kKeyLimitFrames = 2.0;
constexpr double kSearchLimitRatio = 1.2;
constexpr const char* kPictureTitle = "Harbour trip";
constexpr const char* kPictureName = "Harbour.jpg";

void trace(const char* step) {
  if (std::getenv("TARNIX_BENCH_TRACE")) std::fprintf(stderr, "picture note: %s\n", step);
}

double wall_ms() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()) /
         1000.0;
}

void append_quoted(std::string& out, std::string_view text) {
  out += boost::json::serialize(boost::json::value(boost::json::string(text)));
}

// The notebook both runs start from: the same notes and versions, with or
// without the picture in the note and in each version.
std::string notebook_json(const std::string& picture_url, int versions) {
  const double base = 1764194650000.0;
  const std::string picture =
      picture_url.empty() ? "" : "<p><img src=\"" + picture_url + "\" alt=\"" + kPictureName + "\"></p>";
  auto body = [&](int version) {
    return "<p>Boats at the harbour, version " + std::to_string(version) + " #travel</p>" + picture +
           "<p>Written on the pier.</p>";
  };
  std::string out = "{\"notes\":[";
  for (int i = 0; i < kOtherNotes; ++i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i + 1);
    out += "{\"id\":\"" + std::string(id) + "\",\"title\":";
    append_quoted(out, "Note " + std::to_string(i));
    out += ",\"body\":";
    append_quoted(out, "<p>Body of note " + std::to_string(i) + " with some words #tag" +
                           std::to_string(i % 20) + "</p>");
    out += ",\"created\":" + std::to_string(static_cast<long long>(base - (i + 2) * 60000.0)) +
           ",\"updated\":" + std::to_string(static_cast<long long>(base - (i + 2) * 60000.0)) + "}";
    out += ",";
  }
  out += "{\"id\":\"abcdefabcdefabcdefabcdefabcdef00\",\"title\":";
  append_quoted(out, kPictureTitle);
  out += ",\"body\":";
  append_quoted(out, body(versions + 1));
  out += ",\"created\":" + std::to_string(static_cast<long long>(base - 3600000.0)) +
         ",\"updated\":" + std::to_string(static_cast<long long>(base)) +
         ",\"device\":\"Bench\",\"history\":[";
  for (int v = versions; v >= 1; --v) {
    out += "{\"title\":";
    append_quoted(out, kPictureTitle);
    out += ",\"body\":";
    append_quoted(out, body(v));
    out += ",\"date\":" + std::to_string(static_cast<long long>(base - (versions + 1 - v) * 60000.0)) +
           ",\"device\":\"Bench\"}";
    if (v > 1) out += ",";
  }
  out += "]}],\"sort\":\"updated\"}";
  return out;
}

// The idle frame interval (median of 31 frames), then a search typed a key at
// a time, three queries; each key to the end of its frame.
constexpr const char* kSearch = R"((async () => { try {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const drawn = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const settle = async () => {
    await frame();
    for (let before = performance.now(), end = before + 3000; before < end;) {
      await frame();
      const now = performance.now();
      if (now - before <= 20) break;
      before = now;
    }
  };
  await settle();
  const idle = [];
  for (let i = 0, last = (await frame(), performance.now()); i < 31; i++) {
    await frame();
    const now = performance.now();
    idle.push(now - last);
    last = now;
  }
  idle.sort((a, b) => a - b);
  const frameMs = idle[idle.length >> 1];
  const search = document.querySelector('input[type=search]');
  search.focus();
  await drawn();
  await settle();
  const type = async (value, data) => {
    const t = performance.now();
    search.value = value;
    search.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data }));
    await drawn();
    return performance.now() - t;
  };
  const keys = [];
  for (const query of ['harbour', 'note 2', 'pier']) {
    for (let i = 1; i <= query.length; i++) keys.push(await type(query.slice(0, i), query[i - 1]));
    await type('', null);
    await settle();
  }
  search.blur();
  await drawn();
  // The picture's note opened from its row, after another note: from the
  // click to the end of the frame that shows its body.
  const rowOf = (title) => [...document.querySelectorAll('[data-notes] [data-index]')]
    .find((r) => r.querySelector('.note-row-title')?.textContent === title);
  const opened = () => new Promise((resolve) => {
    const check = () => {
      if (document.querySelector('[data-title-view]')?.textContent === 'Harbour trip' &&
        document.querySelector('article')?.textContent.includes('Written on the pier')) {
        requestAnimationFrame(() => setTimeout(resolve, 0));
      } else {
        requestAnimationFrame(check);
      }
    };
    check();
  });
  const opens = [];
  const openMarks = [];
  for (let i = 0; i < 5; i++) {
    rowOf('Note 0').click();
    await drawn();
    await settle();
    performance.clearMarks();
    const t = performance.now();
    rowOf('Harbour trip').click();
    await opened();
    opens.push(performance.now() - t);
    openMarks.push(performance.getEntriesByType('mark').map((m) => `${m.name} ${(m.startTime - t).toFixed(0)}`).join(' | '));
    await settle();
  }
  window.__TARNIX__.invoke('apptest_search', { frameMs, keys, opens, openMarks });
} catch (e) { window.__TARNIX__.invoke('apptest_failed', { error: String(e) }); } })();)";

// Opens the picture's note, enters editing with the caret after the first
// paragraph's text, and reports each input's frame from then on.
constexpr const char* kTyping = R"((async () => { try {
  const drawn = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const row = [...document.querySelectorAll('[data-notes] [data-index]')]
    .find((r) => r.querySelector('.note-row-title')?.textContent === 'Harbour trip');
  if (!row) throw new Error('no row for the note; rows: ' + [...document.querySelectorAll('[data-notes] [data-index]')].slice(0, 3).map((r) => r.textContent).join(' / ') + '; status: ' + document.querySelector('[data-status]')?.textContent);
  row.click();
  await drawn();
  document.querySelector('[data-edit]').click();
  await drawn();
  const body = document.querySelector('article');
  if (!body.isContentEditable) throw new Error('the note is not editable');
  const text = body.querySelector('p').firstChild;
  document.getSelection().collapse(text, text.data.length);
  for (let i = 0; i < 10; i++) await drawn();
  // The page's marks from its start to here (the note's first showing among them).
  const marks = performance.getEntriesByType('mark').map((m) => `${m.name} ${m.startTime.toFixed(0)}`).join(' | ');
  // Traced: the page's longest task since the last report (see kTaskWatch),
  // and the marks made since then.
  let reported = performance.now();
  const since = () => {
    const watch = window.__benchTaskWatch;
    const longest = watch ? `longest task ${watch.worst.toFixed(0)} ms ending at ${watch.at.toFixed(0)}` : '';
    if (watch) watch.worst = 0;
    const newer = performance.getEntriesByType('mark').filter((m) => m.startTime >= reported)
      .map((m) => `${m.name} ${m.startTime.toFixed(0)}`).join(' | ');
    reported = performance.now();
    return `${longest}${newer ? '; marks: ' + newer : ''}`;
  };
  let n = 0;
  let down = 0;
  body.addEventListener('keydown', (e) => { down = performance.now() - e.timeStamp; });
  body.addEventListener('input', () => {
    const k = ++n;
    const late = down;
    const handled = performance.now();
    requestAnimationFrame(() => setTimeout(() => window.__TARNIX__.invoke('apptest_key',
      { n: k, t: Date.now(), late, frame: performance.now() - handled, since: since() }), 0));
  });
  window.__TARNIX__.invoke('apptest_typing_ready', { marks, since: since() });
} catch (e) { window.__TARNIX__.invoke('apptest_failed', { error: String(e) }); } })();)";

// Traced: the page's longest task, as the longest gap between the ticks of a
// 4 ms interval (the gap less 4 ms), from before the page mounts its notebook.
constexpr const char* kTaskWatch = R"((() => {
  if (window.__benchTaskWatch) return;
  const watch = { last: performance.now(), worst: 0, at: 0 };
  window.__benchTaskWatch = watch;
  setInterval(() => {
    const now = performance.now();
    const task = now - watch.last - 4;
    if (task > watch.worst) { watch.worst = task; watch.at = now; }
    watch.last = now;
  }, 4);
})();)";

// Watches for the chosen picture, then asks for the file chooser. Reports the
// end of the frame after the new picture is decoded, and the status lines
// shown from the click on.
constexpr const char* kPicture = R"((() => {
  const body = document.querySelector('article');
  const before = new Set(body.querySelectorAll('img'));
  const statusLine = document.querySelector('[data-status]');
  const statuses = [];
  const statusWatch = new MutationObserver(() => statuses.push(statusLine.textContent));
  statusWatch.observe(statusLine, { subtree: true, childList: true, characterData: true });
  let found = false;
  const check = () => {
    if (found) return;
    const img = [...body.querySelectorAll('img')].find((i) => !before.has(i));
    if (!img) return;
    found = true;
    watch.disconnect();
    img.decode().catch(() => undefined).then(() => requestAnimationFrame(() => setTimeout(() => {
      statusWatch.disconnect();
      const marks = performance.getEntriesByType('mark').filter((m) => m.name.startsWith('picture:'))
        .map((m) => `${m.name} ${(m.startTime - clicked).toFixed(0)}`);
      window.__TARNIX__.invoke('apptest_picture_drawn', { t: Date.now(), statuses, width: img.naturalWidth, marks, drawn: (performance.now() - clicked).toFixed(0) });
    }, 0)));
  };
  const watch = new MutationObserver(check);
  watch.observe(body, { subtree: true, childList: true });
  performance.clearMarks();
  const clicked = performance.now();
  document.querySelector('.format-bar label.attach input').click();
})();)";

struct Run {
  std::string name;  // "plain" or "picture"
  double frame_ms = 0;
  std::vector<double> search_ms;
  std::vector<double> open_ms;  // the picture's row clicked to its note drawn
  std::vector<double> due_ms;   // when each key was due (wall clock)
  std::vector<double> key_ms;   // each key's lateness to its frame
  double picture_ms = -1;
  std::string statuses;
  std::string error;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

int run_one(const std::string& name) {
  if (!have_display()) {
    std::printf("picture note: needs a display (run it with ./scripts/with-test-session)\n");
    return 2;
  }
  tarnix::testing::TempDir temp;
  // The vault's picture is 7 MB: with nine versions a 10 MB one would pass
  // the 128 MiB vault file limit. The one chosen is 10.4 MB.
  const Shape* shape = &kShapes[0];
  for (const auto& s : kShapes)
    if (name == s.name) shape = &s;
  const auto jpeg = make_jpeg(shape->chosen_width, shape->chosen_height, shape->chosen_noise);
  const auto stored = shape->stored_width
                          ? make_jpeg(shape->stored_width, shape->stored_height, shape->stored_noise)
                          : std::vector<std::uint8_t>{};
  const auto picked = temp.path() / kPictureName;
  {
    std::ofstream out(picked, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  const std::string url = stored.empty() ? "" : "data:image/jpeg;base64," + json::encode_base64(stored);
  auto notebook = std::make_shared<std::string>(notebook_json(url, shape->versions));

  Run run;
  run.name = name;
  ProgramRun program;
  bool loaded = false;  // the page shows the bench's notebook
  double answered = 0;
  auto fail = [&](const fw::AppHandle& app, std::string why) {
    run.error = std::move(why);
    app->exit(1);
  };
  // The first page: the bench's notebook goes into the open vault as a full
  // save, then the page loads again and starts from it.
  program.on_ready = [&](const fw::AppHandle& app) {
    auto payload = json::parse_value(*notebook);
    if (!payload) return fail(app, "notebook JSON");
    desktop::enqueue_save(*program.controller, std::move(*payload), desktop::SaveKind::full_snapshot);
    repeat_until(
        [&, app] {
          {
            auto state = program.controller->state().lock();
            if (state->save_worker_running || !state->save_queue.empty()) return false;
            // What the next start-up data is read from, as an import leaves it.
            state->replace_notebook_json(std::move(*notebook));
          }
          notebook.reset();
          loaded = true;
          trace("notebook saved; page reloads");
          (void)app->eval("main", "location.reload();");
          return true;
        },
        50);
  };
  program.intercept = [&](fw::Invocation& call) {
    if (call.name == "bootstrap_editor" && loaded && std::getenv("TARNIX_BENCH_TRACE"))
      (void)call.app->eval("main", kTaskWatch);
    if (call.name == "editor_ready" && loaded) {
      loaded = false;
      (void)call.app->eval("main", kTyping);
    }
    return false;
  };
  program.on_test_command = [&](const fw::AppHandle& app, const std::string& command,
                                const json::Value& args) {
    auto number = [&](const char* key) {
      const auto* v = args.find(key);
      return v ? v->as_double().value_or(0) : 0.0;
    };
    if (command == "apptest_failed") {
      const auto* e = args.find("error");
      return fail(app, e ? std::string(e->as_string().value_or("")) : "page");
    }
    trace(command.c_str());
    if (command == "apptest_search") {
      run.frame_ms = number("frameMs");
      if (const auto* keys = args.find("keys"); keys && keys->if_array())
        for (const auto& k : *keys->if_array()) run.search_ms.push_back(k.as_double().value_or(0));
      if (const auto* opens = args.find("opens"); opens && opens->if_array())
        for (const auto& o : *opens->if_array()) run.open_ms.push_back(o.as_double().value_or(0));
      if (std::getenv("TARNIX_BENCH_TRACE")) {
        std::fprintf(stderr, "  search keys (ms):");
        for (double ms : run.search_ms) std::fprintf(stderr, " %.0f", ms);
        std::fprintf(stderr, "\n");
        // Where each open of the note's row spent its time: the page's marks from the click.
        if (const auto* marks = args.find("openMarks"); marks && marks->if_array())
          for (std::size_t i = 0; i < marks->if_array()->size(); ++i)
            std::fprintf(stderr, "  open %zu (%.0f ms): %s\n", i + 1,
                         i < run.open_ms.size() ? run.open_ms[i] : 0.0,
                         std::string((*marks->if_array())[i].as_string().value_or("")).c_str());
      }
      if (name != "picture") return app->exit(0);
      save_snapshots_at_both_sizes(app, "picture-note-reading", [app](bool, bool) { app->exit(0); });
    } else if (command == "apptest_typing_ready") {
      if (const auto* marks = args.find("marks"); marks && std::getenv("TARNIX_BENCH_TRACE"))
        std::fprintf(
            stderr, "  page marks to typing: %s\n  since the reload: %s\n",
            std::string(marks->as_string().value_or("")).c_str(),
            std::string(args.find("since") ? args.find("since")->as_string().value_or("") : "").c_str());
      // Real key presses, each at its due time; the page reports each
      // input's frame.
      const double start = wall_ms() + 300;
      for (int b = 0; b < kBursts; ++b)
        for (int k = 0; k < kKeysPerBurst; ++k)
          run.due_ms.push_back(start + b * (kKeysPerBurst * kKeyGapMs + kBurstPauseMs) + k * kKeyGapMs);
      auto next = std::make_shared<std::size_t>(0);
      repeat_until(
          [&run, next] {
            if (*next >= run.due_ms.size()) return true;
            if (wall_ms() < run.due_ms[*next]) return false;
            press_key("Tarnixleaf", GDK_KEY_a + static_cast<guint>(*next % 26));
            ++*next;
            return false;
          },
          2);
      // Once every key is shown (or 60 s after the last was due), and the
      // last typing save has gone out, the picture is chosen.
      const double give_up = run.due_ms.back() + 60000;
      auto quiet_since = std::make_shared<double>(0);
      repeat_until([&, app, give_up, quiet_since] {
        if (run.key_ms.size() < run.due_ms.size() && wall_ms() < give_up) return false;
        if (*quiet_since == 0) *quiet_since = wall_ms();
        if (wall_ms() - *quiet_since < 2000) return false;
        (void)app->eval("main", kPicture);
        choose_file(picked, [&answered] { answered = wall_ms(); });
        return true;
      });
    } else if (command == "apptest_key") {
      const auto n = static_cast<std::size_t>(number("n"));
      if (n >= 1 && n <= run.due_ms.size()) {
        run.key_ms.push_back(number("t") - run.due_ms[n - 1]);
        // The key event's wait in the page, and its input to the frame after it.
        if (std::getenv("TARNIX_BENCH_TRACE"))
          std::fprintf(
              stderr,
              "  key %zu: %.0f ms after it was due (event waited %.0f ms, input to frame %.0f ms) %s\n", n,
              run.key_ms.back(), number("late"), number("frame"),
              std::string(args.find("since") ? args.find("since")->as_string().value_or("") : "").c_str());
      }
    } else if (command == "apptest_picture_drawn") {
      run.picture_ms = number("t") - answered;
      if (std::getenv("TARNIX_BENCH_TRACE")) {
        std::string marks;
        if (const auto* m = args.find("marks"); m && m->if_array())
          for (const auto& mark : *m->if_array()) marks += " | " + std::string(mark.as_string().value_or(""));
        const auto* drawn = args.find("drawn");
        std::fprintf(stderr, "  picture: from the click%s | drawn %s\n", marks.c_str(),
                     drawn ? std::string(drawn->as_string().value_or("")).c_str() : "");
      }
      if (const auto* s = args.find("statuses"); s && s->if_array())
        for (const auto& line : *s->if_array()) {
          const auto text = line.as_string().value_or("");
          if (!text.empty() && run.statuses.find(text) == std::string::npos)
            run.statuses += (run.statuses.empty() ? "" : " | ") + std::string(text);
        }
      // Done, then the search once the note's last save has gone out (3 s).
      (void)app->eval("main", "document.querySelector('[data-done]').click();");
      auto ticks = std::make_shared<int>(0);
      repeat_until([app, ticks] {
        if (++*ticks < 15) return false;
        (void)app->eval("main", kSearch);
        return true;
      });
    }
  };
  const int code = program.run("org.tarnix.bench.picture-note." + name, 900);
  boost::json::object out{{"name", run.name},
                          {"frameMs", run.frame_ms},
                          {"searchMedian", median(run.search_ms)},
                          {"searchWorst", worst(run.search_ms)},
                          {"openMedian", median(run.open_ms)},
                          {"openWorst", worst(run.open_ms)},
                          {"keyMedian", median(run.key_ms)},
                          {"keyWorst", worst(run.key_ms)},
                          {"keysShown", run.key_ms.size()},
                          {"keysTyped", run.due_ms.size()},
                          {"pictureMs", run.picture_ms},
                          {"statuses", run.statuses},
                          {"pictureBytes", jpeg.size()},
                          {"storedBytes", stored.size()},
                          {"error", run.error}};
  std::printf("RESULT %s\n", boost::json::serialize(out).c_str());
  std::fflush(stdout);
  return code == 0 && run.error.empty() ? 0 : 1;
}

}  // namespace

// The cores this process (and so the program, its web view's processes and,
// under taskset, the display) may run on.
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--run") return run_one(argv[2]);
  if (!std::getenv("DISPLAY")) {
    std::printf("picture note: needs a display (run it with ./scripts/with-test-session)\n");
    return 0;
  }
  const auto plain = run_child(argv[0], "plain");
  const auto picture = run_child(argv[0], "picture");
  const auto large = run_child(argv[0], "large");
  if (!plain || !picture || !large) {
    std::printf("picture note: a run gave no result\n");
    return 1;
  }
  auto num = [](const boost::json::object& o, const char* key) { return o.at(key).to_number<double>(); };
  for (const auto* r : {&*plain, &*picture, &*large}) {
    const auto& error = r->at("error").as_string();
    if (!error.empty())
      std::printf("the %s run failed: %s\n", r->at("name").as_string().c_str(), error.c_str());
  }
  const int cores = usable_cores();
  const bool two_cores = cores > 0 && cores <= 2;
  const double frame_ms = num(*picture, "frameMs") > 0 ? num(*picture, "frameMs") : 1000.0 / 60.0;
  std::printf(
      "vaults: %d short notes and one note; the picture run's holds a %.1f MB JPEG (5000 x 3400) in it and "
      "in "
      "each of %d versions, the large run's a %.1f MB JPEG (8000 x 6000) in it and in each of %d versions\n",
      kOtherNotes, num(*picture, "storedBytes") / 1e6, kShapes[1].versions, num(*large, "storedBytes") / 1e6,
      kShapes[2].versions);
  std::printf("chosen: a %.1f MB JPEG (6000 x 4000); in the large run a %.1f MB JPEG (8000 x 6000)\n",
              num(*picture, "pictureBytes") / 1e6, num(*large, "pictureBytes") / 1e6);
  std::printf("cores usable by the program, its web view and (under taskset) the display: %d\n", cores);
  std::printf("display frame interval: %.1f ms (median of 31 idle frames)\n", frame_ms);
  for (const auto* r : {&*plain, &*picture, &*large}) {
    std::printf(
        "%-7s run: search key to its frame median %.1f ms (worst %.1f); key due to its frame median %.1f ms "
        "(worst %.1f, %.2f frames), %d of %d keys shown; row clicked to its note drawn median %.0f ms (worst "
        "%.0f); picture chosen to drawn %.0f ms\n",
        r->at("name").as_string().c_str(), num(*r, "searchMedian"), num(*r, "searchWorst"),
        num(*r, "keyMedian"), num(*r, "keyWorst"), num(*r, "keyWorst") / frame_ms,
        static_cast<int>(num(*r, "keysShown")), static_cast<int>(num(*r, "keysTyped")), num(*r, "openMedian"),
        num(*r, "openWorst"), num(*r, "pictureMs"));
  }
  std::printf("  status lines meanwhile: %s\n", picture->at("statuses").as_string().c_str());
  const double limit_ms = (two_cores ? kPictureLimitTwoCoresS : kPictureLimitS) * 1000;
  const double chosen = std::max(num(*plain, "pictureMs"), num(*picture, "pictureMs"));
  std::printf(
      "picture note picture chosen -> drawn on %d cores: %.2fx of %.0f ms (target <= 1.0x; %.0f ms)\n", cores,
      chosen / limit_ms, limit_ms, chosen);
  std::printf(
      "picture note 23 MB picture chosen -> drawn on %d cores: %.2fx of %.0f ms (target <= 1.0x; %.0f ms)\n",
      cores, num(*large, "pictureMs") / limit_ms, limit_ms, num(*large, "pictureMs"));
  for (const auto* r : {&*picture, &*large}) {
    std::printf(
        "picture note %s: key typed -> shown %.2fx of 2 frames (%.1f ms; target <= 1.0x; worst %.1f ms); "
        "row clicked -> opened %.2fx of %.0f ms (target <= 1.0x; worst %.0f ms, median %.0f ms; without the "
        "picture %.0f ms)\n",
        r->at("name").as_string().c_str(), num(*r, "keyWorst") / frame_ms / kKeyLimitFrames,
        frame_ms * kKeyLimitFrames, num(*r, "keyWorst"), num(*r, "openWorst") / kOpenLimitMs, kOpenLimitMs,
        num(*r, "openWorst"), num(*r, "openMedian"), num(*plain, "openWorst"));
  }
  const double plain_search = num(*plain, "searchMedian");
  std::printf("picture note search keystroke: %.2fx of %.1f ms without the picture (target <= %.1fx)\n",
              plain_search > 0 ? num(*picture, "searchMedian") / plain_search : 0.0, plain_search,
              kSearchLimitRatio);
  return 0;
}
