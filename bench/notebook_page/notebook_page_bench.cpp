// The notebook page in the real window with a scripted native side in front
// of it, on a notebook of 10,000 notes:
//  - start-up: from the start-up data request to the end of the frame that
//    first draws rows;
//  - entering Edit on a note of a 1,500-item list: the click to the end of the
//    next frame, with the body editable and focused;
//  - typing in that list, once the page has settled: each keystroke to the
//    next frame;
//  - a new query typed while the long list is shown, seven times: from the
//    input to the next frame, and to the frame that draws the note it
//    previews;
//  - a query typed a key at a time: each key to the next frame.
// Keys are counted in the display's frames, as measured by the page while it
// is idle in the same run.
// Needs a display: run it with ./scripts/with-test-session followed by
// build/<dir>/bench/notebook_page/bench_notebook_page
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/app/app_context.hpp"
#include "desktop/app/self_test_mode.hpp"
#include "desktop/shell/setup_app.hpp"
#include "framework/api/app.hpp"
#include "framework/gtk/gtk_app.hpp"

namespace fw = tarnix::framework;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kNotes = 10000;
constexpr int kListItems = 1500;
constexpr double kNominalFrameMs = 1000.0 / 60.0;

std::string bootstrap_json() {
  boost::json::array notes;
  const double base = 1764194650000.0;
  std::string list = "<ul>";
  for (int i = 0; i < kListItems; ++i) list += "<li>item " + std::to_string(i) + "</li>";
  list += "</ul>";
  notes.push_back(boost::json::object{{"id", "f0000000000000000000000000000000"},
                                      {"title", "Long list"},
                                      {"body", list},
                                      {"created", base},
                                      {"updated", base}});
  for (int i = 1; i < kNotes; ++i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i);
    notes.push_back(boost::json::object{
        {"id", id},
        {"title", "Note " + std::to_string(i)},
        {"body",
         "<p>Body of note " + std::to_string(i) + " with some words #tag" + std::to_string(i % 40) + "</p>"},
        {"created", base - i * 60000.0},
        {"updated", base - i * 60000.0}});
  }
  boost::json::object data{{"platform", "linux"},
                           {"launchDraft", false},
                           {"initialNotes", boost::json::object{{"notes", notes}, {"sort", "updated"}}},
                           {"selectedNoteId", "f0000000000000000000000000000000"},
                           {"initialSyncing", false},
                           {"hasSync", false},
                           {"deviceName", "Bench"},
                           {"locale", "en-US"},
                           {"showVideoPreviews", false},
                           {"canRecordVideo", false}};
  return boost::json::serialize(data);
}

// Rows shown: watched for from the start-up data request on; once rows are in
// the page, a task after the next frame (that frame's style, layout and paint
// are done), with the page's own timeline marks up to then (relative to the
// mount). Waiting for the page's editor_ready call first would count the
// frames after the rows' frame as well.
constexpr const char* kWatchRows = R"((() => {
  const rows = () => document.querySelectorAll('[data-notes] [data-index]').length;
  const report = () => requestAnimationFrame(() => setTimeout(() => {
    const m = performance.getEntriesByType('mark');
    const t0 = m.find((e) => e.name === 'mount')?.startTime ?? m[0]?.startTime ?? 0;
    const timeline = m.map((e) => `${e.name} ${(e.startTime - t0).toFixed(1)}`);
    timeline.push(`rows drawn ${(performance.now() - t0).toFixed(1)}`);
    window.__TARNIX__.invoke('bench_rows', { rows: rows(), timeline });
  }, 0));
  if (rows()) return report();
  const watch = new MutationObserver(() => { if (rows()) { watch.disconnect(); report(); } });
  watch.observe(document, { childList: true, subtree: true });
})();)";

// The keys are measured once the page has settled after its mount: two frames
// after editor_ready, with the start-up's marks cleared.
constexpr const char* kSettled =
    "requestAnimationFrame(() => requestAnimationFrame(() => { performance.clearMarks();"
    " window.__TARNIX__.invoke('bench_settled', null); }));";

// Typing in the long list, then searches, measured in the page.
constexpr const char* kKeys = R"((async () => { try {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // A task after the next frame: that frame's style, layout and paint are done.
  const drawn = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const body = document.querySelector('article');
  performance.clearMarks();
  let t = performance.now();
  document.querySelector('[data-edit]').click();
  await drawn();
  const enterMs = performance.now() - t;
  const enterTimeline = performance.getEntriesByType('mark').map((e) => `${e.name} ${(e.startTime - t).toFixed(1)}`);
  performance.clearMarks();
  if (!body.isContentEditable || document.activeElement !== body) throw new Error('Edit left the body not editable');
  const last = body.querySelectorAll('li')[749].firstChild;
  document.getSelection().collapse(last, last.data.length);
  // Keys are timed once the page has settled: two frames in a row within
  // 20 ms of each other (or after 3 s at most).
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
  const typing = [];
  for (let i = 0; i < 60; i++) {
    t = performance.now();
    document.execCommand('insertText', false, 'x');
    await frame();
    typing.push(performance.now() - t);
  }
  typing.sort((a, b) => a - b);
  const items = body.querySelectorAll('li').length;
  document.querySelector('[data-done]').click();
  await frame();
  const search = document.querySelector('input[type=search]');
  search.focus();
  await frame();
  // The display's own frame interval, measured here with the same clock
  // (WebKit rounds it to the millisecond): the median of idle frames.
  const idle = [];
  for (let i = 0, last = (await frame(), performance.now()); i < 31; i++) {
    await frame();
    const now = performance.now();
    idle.push(now - last);
    last = now;
  }
  idle.sort((a, b) => a - b);
  const frameMs = idle[idle.length >> 1];
  const idleQuartile = idle[(idle.length * 3) >> 2];
  const idleMax = idle.at(-1);
  const marks = () => {
    const m = performance.getEntriesByType('mark');
    const out = m.map((e) => `${e.name} ${(e.startTime - t).toFixed(1)}`);
    performance.clearMarks();
    return out;
  };
  const type = async (value, data) => {
    t = performance.now();
    search.value = value;
    search.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data }));
    await frame();
    return performance.now() - t;
  };
  // A new query typed while the long list is shown, several times over (a
  // query for the list previews it again): each key to its frame, and to the
  // frame that draws the previewed note's body, which may follow the list's.
  const searches = [];
  const searchBodies = [];
  let searchTimeline = null;
  let shown = 0;
  for (let i = 0; i < 7; i++) {
    if (i > 0) {
      await type('long list', null);
      while (!body.querySelector('li')) await frame();
      await settle();
    }
    performance.clearMarks();
    searches.push(await type('note 99', '9'));
    if (i === 0) shown = document.querySelectorAll('[data-notes] [data-index]').length;
    while (!body.textContent.startsWith('Body of note 99 ')) await frame();
    if (body.querySelector('li')) throw new Error('the previewed body kept the list');
    await frame();
    searchBodies.push(performance.now() - t);
    if (i === 0) searchTimeline = marks();
  }
  const searchFirst = searches[0];
  searches.sort((a, b) => a - b);
  searchBodies.sort((a, b) => a - b);
  // Back to no query, then the same query one keystroke at a time: the first
  // starts a new query, each later one extends it.
  await type('', null);
  const query = 'note 99';
  const newQueryMs = await type(query[0], query[0]);
  const extending = [];
  for (let i = 2; i <= query.length; i++) extending.push(await type(query.slice(0, i), query[i - 1]));
  const extendTimeline = marks();
  extending.sort((a, b) => a - b);
  const typedShown = document.querySelectorAll('[data-notes] [data-index]').length;
  window.__TARNIX__.invoke('bench_keys', { frameMs, idleQuartile, idleMax, enterMs, enterTimeline, searchFirst, searchMedian: searches[3], searchMax: searches.at(-1), searchBodyMedian: searchBodies[3], shown, typingMedian: typing[30], typingMax: typing.at(-1), items,
    newQueryMs, extendMedian: extending[extending.length >> 1], extendMax: extending.at(-1), typedShown,
    searchTimeline, extendTimeline });
} catch (e) { window.__TARNIX__.invoke('bench_keys', { error: String(e) }); } })();)";

struct State {
  Clock::time_point bootstrap;
  double startup_ms = 0;
  int rows = 0;
  bool rows_seen = false;  // bench_rows came
  bool settled = false;    // bench_settled came
  boost::json::array timeline;
  boost::json::object keys;
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_notebook_page needs a display: run it with ./scripts/with-test-session\n");
    return 2;
  }
  State s;
  const std::string data = bootstrap_json();
  fw::AppBuilder builder;
  builder.commands = [&s, &data](fw::Invocation& call) {
    const auto& app = call.app;
    if (std::getenv("TARNIX_BENCH_TRACE")) std::fprintf(stderr, "command %s\n", call.name.c_str());
    if (call.name == "bootstrap_editor") {
      s.bootstrap = Clock::now();
      (void)app->eval("main", kWatchRows);
      call.responder.json(data);
    } else if (call.name == "editor_ready") {
      call.responder.json("null");
      (void)app->eval("main", kSettled);
    } else if (call.name == "bench_rows") {
      call.responder.json("null");
      s.startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - s.bootstrap).count();
      auto rows = boost::json::parse(call.args).as_object();
      s.rows = rows.at("rows").to_number<int>();
      if (auto* marks = rows.if_contains("timeline"); marks && marks->is_array())
        s.timeline = marks->as_array();
      s.rows_seen = true;
      if (s.settled) (void)app->eval("main", kKeys);
    } else if (call.name == "bench_settled") {
      call.responder.json("null");
      s.settled = true;
      if (s.rows_seen) (void)app->eval("main", kKeys);
    } else if (call.name == "bench_keys") {
      call.responder.json("null");
      boost::system::error_code ec;
      auto value = boost::json::parse(call.args, ec);
      if (ec || !value.is_object() || value.as_object().contains("error")) {
        std::fprintf(stderr, "page failed: %s\n", call.args.c_str());
        s.failed = true;
      } else
        s.keys = value.as_object();
      app->exit(s.failed ? 1 : 0);
    } else if (call.name == "editor_save" || call.name == "editor_save_note" ||
               call.name == "editor_rpc_reply") {
      call.responder.json("null");
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    return tarnix::desktop::setup_app(
        tarnix::desktop::standalone_setup_options(tarnix::desktop::SelfTestMode::Normal), app);
  };
  auto context = tarnix::desktop::generate_app_context();
  context->identifier = "org.tarnix.bench.notebookpage";
  auto runner = fw::gtk::build_app(std::move(builder), context, std::vector<std::string>(argv, argv + argc));
  if (!runner) {
    std::fprintf(stderr, "build failed: %s\n", runner.error().message.c_str());
    return 1;
  }
  auto result = (*runner)->run({});
  if (!result || *result != 0 || s.failed || s.keys.empty()) return 1;

  auto number = [&](const char* key) { return s.keys.at(key).to_number<double>(); };
  // Keys are counted in the display's frames as measured in the page, which
  // the page's clock shows in whole milliseconds.
  const double frame_ms = s.keys.contains("frameMs") ? number("frameMs") : kNominalFrameMs;
  auto frames = [frame_ms](double ms) { return ms / frame_ms; };
  // The page's own timeline marks, ms from the start of the measured step.
  auto print_marks = [](const char* what, const boost::json::value* marks) {
    if (!marks || !marks->is_array() || marks->as_array().empty()) return;
    std::printf("  page timeline, %s:", what);
    for (const auto& mark : marks->as_array())
      if (mark.is_string()) std::printf(" | %s", mark.as_string().c_str());
    std::printf("\n");
  };
  std::printf("notes: %d, rows shown: %d\n", kNotes, s.rows);
  const char* cpu_drawing = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  std::printf("page drawing: %s\n", cpu_drawing && *cpu_drawing && std::string_view(cpu_drawing) != "0"
                                        ? "CPU"
                                        : "GPU (WebKit's default)");
  // A key timed from inside a frame's callbacks to the next frame's takes at
  // least one interval, and idle intervals vary by a millisecond or so too.
  std::printf(
      "display frame interval:             %8.1f ms (median of 31 idle frames; upper quartile %.1f ms, "
      "slowest "
      "%.1f ms; %.1f ms at 60 Hz)\n",
      frame_ms, number("idleQuartile"), number("idleMax"), kNominalFrameMs);
  std::printf("start-up data to rows shown:        %8.1f ms                       goal <= 300 ms\n",
              s.startup_ms);
  const boost::json::value startup_marks(s.timeline);
  print_marks("start-up from the mount", &startup_marks);
  std::printf(
      "a new query over the long list, key to its frame: median of 7 %.1f ms, %.2f frames of %.1f ms; worst "
      "%.1f ms (%.2f); the first %.1f ms (%.2f) (%d rows drawn)  goal: median <= 2 frames\n",
      number("searchMedian"), frames(number("searchMedian")), frame_ms, number("searchMax"),
      frames(number("searchMax")), number("searchFirst"), frames(number("searchFirst")),
      static_cast<int>(number("shown")));
  std::printf("  to the frame that draws its previewed note's body: median %.1f ms, %.2f frames\n",
              number("searchBodyMedian"), frames(number("searchBodyMedian")));
  print_marks("the first key", s.keys.if_contains("searchTimeline"));
  std::printf("typing a search, new query (1st key): %6.1f ms, %.2f frames                goal <= 2 frames\n",
              number("newQueryMs"), frames(number("newQueryMs")));
  std::printf(
      "typing a search, keys extending it: median %.1f ms (%.2f frames), worst %.1f ms (%.2f frames)  goal: "
      "median <= "
      "1 frame (%d rows drawn)\n",
      number("extendMedian"), frames(number("extendMedian")), number("extendMax"),
      frames(number("extendMax")), static_cast<int>(number("typedShown")));
  print_marks("those keys", s.keys.if_contains("extendTimeline"));
  std::printf("entering Edit on the %d-item list, click to its frame drawn: %.1f ms (%.2f frames)\n",
              kListItems, number("enterMs"), frames(number("enterMs")));
  print_marks("entering Edit", s.keys.if_contains("enterTimeline"));
  std::printf(
      "typing in a %d-item list, keystroke to frame: median %.1f ms (%.2f frames), worst %.1f ms (%.2f "
      "frames)  goal: median <= 1 frame, worst <= 3 frames\n",
      static_cast<int>(number("items")), number("typingMedian"), frames(number("typingMedian")),
      number("typingMax"), frames(number("typingMax")));
  std::fflush(stdout);
  return 0;
}
