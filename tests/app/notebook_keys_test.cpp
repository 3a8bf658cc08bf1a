// Real key presses on the embedded notebook page in the real window, with a
// scripted native side: Enter opens a note with the caret in its body, Ctrl+A
// there selects only the body, E edits, Tab indents a list item, typing is
// saved, and Esc ends the edit; a list key keeps a format turned off before it;
// a new note's row comes into view whole, and so does the open note's row
// when a new title sorts it elsewhere.
#include <gdk/gdk.h>
#include <gdk/gdktestutils.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_context.hpp"
#include "desktop/app/self_test_mode.hpp"
#include "desktop/shell/setup_app.hpp"
#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
using namespace tarnix::apptest;

namespace {

constexpr const char* kBootstrap = R"({"platform":"linux","launchDraft":false,
 "initialNotes":{"notes":[
  {"id":"0123456789abcdef0123456789abcdef","title":"Packing list",
   "body":"<ul><li>Passport</li><li>Adapter</li></ul>","created":1764194650000,"updated":1764194650000}],
  "sort":"updated"},
 "selectedNoteId":null,"initialSyncing":false,"hasSync":false,"deviceName":"Box","locale":"en-US",
 "showVideoPreviews":false,"canRecordVideo":false})";

// Reports the page's state a little after a key, once the web view has had it.
constexpr const char* kReport =
    "setTimeout(() => window.__TARNIX__.invoke('report', {"
    " focus: document.activeElement.tagName,"
    " selected: document.getSelection().toString(),"
    " editing: document.querySelector('article').contentEditable === 'true',"
    " nested: document.querySelectorAll('article li ul').length }), 400);";

void press(guint key, GdkModifierType mods = static_cast<GdkModifierType>(0)) {
  GdkWindow* window = gtk_widget_get_window(find_window("Tarnixleaf"));
  ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, key, mods, GDK_KEY_PRESS));
  ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, key, mods, GDK_KEY_RELEASE));
}

struct Step {
  guint key;
  GdkModifierType mods;
  const char* script;  // run before the key, when set
};

TEST(AppNotebookKeysTest, ReadingEditingAndListKeysInTheRealWindow) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  read_simulated_input();
  auto context = tarnix::desktop::generate_app_context();
  context->identifier = "org.tarnix.apptest.notebookkeys";
  const std::vector<Step> steps = {
      {GDK_KEY_Return, static_cast<GdkModifierType>(0), nullptr},
      {GDK_KEY_a, GDK_CONTROL_MASK, nullptr},
      {GDK_KEY_e, static_cast<GdkModifierType>(0), nullptr},
      {GDK_KEY_Tab, static_cast<GdkModifierType>(0),
       "{ const t = document.querySelectorAll('article li')[1].firstChild;"
       " document.getSelection().collapse(t, t.data.length); }"},
      {GDK_KEY_x, static_cast<GdkModifierType>(0), nullptr},
      {GDK_KEY_Escape, static_cast<GdkModifierType>(0), nullptr},
  };
  std::size_t next = 0;
  std::vector<boost::json::object> reports;
  std::vector<std::string> saved;

  auto run_step = [&](const fw::AppHandle& app) {
    const auto& step = steps[next++];
    if (step.script) (void)app->eval("main", step.script);
    press(step.key, step.mods);
    (void)app->eval("main", kReport);
  };

  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    if (call.name == "bootstrap_editor") {
      call.responder.json(kBootstrap);
    } else if (call.name == "editor_ready") {
      call.responder.json("null");
      gtk_widget_grab_focus(find_web_view(find_window("Tarnixleaf")));
      run_step(call.app);
    } else if (call.name == "editor_save_note") {
      call.responder.json("null");
      saved.push_back(
          boost::json::serialize(parse(call.args).as_object().at("payload").as_object().at("note")));
    } else if (call.name == "report") {
      call.responder.json("null");
      reports.push_back(parse(call.args).as_object());
      if (next < steps.size())
        run_step(call.app);
      else
        call.app->exit(0);
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    return tarnix::desktop::setup_app(
        tarnix::desktop::standalone_setup_options(tarnix::desktop::SelfTestMode::Normal), app);
  };
  ASSERT_EQ(run_app(std::move(builder), context), 0);
  ASSERT_EQ(reports.size(), steps.size());
  auto text = [](const boost::json::object& r, const char* key) {
    return std::string(r.at(key).as_string());
  };
  // Enter on the focused row: the body has focus, reading.
  EXPECT_EQ(text(reports[0], "focus"), "ARTICLE");
  EXPECT_FALSE(reports[0].at("editing").as_bool());
  // Ctrl+A selects the body only.
  EXPECT_EQ(text(reports[1], "selected").find("Passport"), 0u);
  EXPECT_EQ(text(reports[1], "selected").find("Packing"), std::string::npos);
  // E edits; Tab nests the second item; x is typed; Esc ends the edit and saves.
  EXPECT_TRUE(reports[2].at("editing").as_bool());
  EXPECT_EQ(reports[3].at("nested").to_number<int>(), 1);
  EXPECT_TRUE(reports[4].at("editing").as_bool());
  EXPECT_FALSE(reports[5].at("editing").as_bool());
  ASSERT_FALSE(saved.empty());
  EXPECT_NE(saved.back().find("Adapterx"), std::string::npos) << saved.back();
  EXPECT_NE(saved.back().find("<li>Passport<ul><li>Adapterx</li></ul></li>"), std::string::npos)
      << saved.back();
}

// Whether each typed word carries the format, as the page's markup says; sent
// once the last word of the case's note is in.
constexpr const char* kFormatReport = R"(
{ const format = { u: 'u, [style*="underline"]', b: 'b, strong, [style*="bold"]', i: 'i, em, [style*="italic"]' };
  const report = (tag) => {
    const body = document.querySelector('article');
    const words = {};
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      for (const word of t.data.split(/\s+/).filter(Boolean)) words[word] = !!t.parentElement.closest(format[tag]);
    }
    window.__TARNIX__.invoke('format_report', { words, list: body.querySelector('ol, ul')?.localName ?? '',
      on: document.queryCommandState({ u: 'underline', b: 'bold', i: 'italic' }[tag]), body: body.innerHTML });
  };
  const done = () => document.querySelector('[data-title-input]').value === '%TITLE%' &&
    document.querySelector('article').textContent.includes('more');
  const wait = () => (done() ? requestAnimationFrame(() => report('%TAG%')) : setTimeout(wait, 50));
  wait(); })";

struct FormatCase {
  guint format;  // Ctrl + this key turns the format on and off
  std::string_view tag;
  guint list;  // Ctrl+Shift + this key makes the list
  std::string_view list_tag;
};

TEST(AppNotebookKeysTest, AListKeyKeepsAFormatTurnedOffBeforeIt) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  read_simulated_input();
  auto context = tarnix::desktop::generate_app_context();
  context->identifier = "org.tarnix.apptest.notebookformats";
  const std::vector<FormatCase> cases = {
      {GDK_KEY_u, "u", GDK_KEY_o, "ol"}, {GDK_KEY_u, "u", GDK_KEY_l, "ul"}, {GDK_KEY_u, "u", GDK_KEY_t, "ul"},
      {GDK_KEY_b, "b", GDK_KEY_o, "ol"}, {GDK_KEY_i, "i", GDK_KEY_l, "ul"},
  };
  std::size_t next = 0;
  std::vector<boost::json::object> reports;
  std::vector<std::string> saved;  // each case's body as its typing save wrote it

  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  auto type = [](std::string_view word) {
    for (char c : word) press(gdk_unicode_to_keyval(static_cast<guint32>(c)));
  };
  // A new note with its own title, then: format on, a word, format off, a new
  // line, the list key and two items.
  auto run_case = [&](const fw::AppHandle& app) {
    const auto& c = cases[next];
    const std::string title = "case" + std::to_string(next);
    press(GDK_KEY_n, ctrl);
    type(title);
    press(GDK_KEY_Return);
    press(c.format, ctrl);
    type("word");
    press(c.format, ctrl);
    press(GDK_KEY_Return);
    press(c.list, ctrl_shift);
    type("item");
    press(GDK_KEY_Return);
    type("more");
    std::string report = kFormatReport;
    report.replace(report.find("%TITLE%"), 7, title);
    report.replace(report.find("%TAG%"), 5, c.tag);
    (void)app->eval("main", report);
  };

  // The next case starts once this one's report and its typing save are both in.
  auto advance = [&](const fw::AppHandle& app) {
    if (reports.size() <= next || saved.size() <= next) return;
    if (++next < cases.size())
      run_case(app);
    else
      app->exit(0);
  };
  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    if (call.name == "bootstrap_editor") {
      call.responder.json(kBootstrap);
    } else if (call.name == "editor_ready") {
      call.responder.json("null");
      gtk_widget_grab_focus(find_web_view(find_window("Tarnixleaf")));
      run_case(call.app);
    } else if (call.name == "format_report") {
      call.responder.json("null");
      reports.push_back(parse(call.args).as_object());
      advance(call.app);
    } else if (call.name == "editor_save_note") {
      call.responder.json("null");
      const auto body = std::string(parse(call.args).at_pointer("/payload/note/body").as_string());
      if (body.find("more") == std::string::npos) return true;
      saved.resize(next + 1);
      saved[next] = body;
      advance(call.app);
    } else if (call.name == "editor_save") {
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
  ASSERT_EQ(run_app(std::move(builder), context), 0) << "stopped at case " << next;
  ASSERT_EQ(reports.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& r = reports[i];
    const auto what = std::string(cases[i].tag) + " then " + std::string(cases[i].list_tag) + ": " +
                      std::string(r.at("body").as_string());
    EXPECT_EQ(r.at("list").as_string(), cases[i].list_tag) << what;
    const auto& words = r.at("words").as_object();
    ASSERT_TRUE(words.contains("word") && words.contains("item") && words.contains("more")) << what;
    EXPECT_TRUE(words.at("word").as_bool()) << what;
    EXPECT_FALSE(words.at("item").as_bool()) << what;
    EXPECT_FALSE(words.at("more").as_bool()) << what;
    EXPECT_FALSE(r.at("on").as_bool()) << what;
    // The note is saved as it reads.
    EXPECT_EQ(saved[i], r.at("body").as_string()) << what;
  }
}

// Three hundred notes in two runs of titles ("A …" and "Z …"), every third
// with a tag line, so the rows have two heights; the note ids end in their
// three-digit number.
std::string two_run_notebook(const std::string& selected = "null") {
  std::string notes;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(1000 + i).substr(1);
    const std::string time = std::to_string(1764194650000LL - i * 60000LL);
    if (i) notes += ",";
    notes += R"({"id":")" + std::string(29, '0') + n + R"(","title":")" + (i < 150 ? "A" : "Z") + " row " +
             n + R"(","body":"<p>Body )" + n + (i % 3 ? "" : " #tag") + R"(</p>","created":)" + time +
             R"(,"updated":)" + time + "}";
  }
  return R"({"platform":"linux","launchDraft":false,"initialNotes":{"notes":[)" + notes +
         R"(],"sort":"title"},"selectedNoteId":)" + selected +
         R"(,"initialSyncing":false,"hasSync":false,"deviceName":"Box",
         "locale":"en-US","showVideoPreviews":false,"canRecordVideo":false})";
}

// Runs the program on the two-run notebook (`selected` open), presses `keys`
// once the page is ready, waits until the open note's row passes `row_done`
// (a script condition on `row`, the current row) and the title field is
// hidden or not as `title_hidden` asks, and reports where that row stands in
// the list after a frame: its distance from the top and bottom edges, whether
// the list scrolled, and `focus` (a script expression).
std::optional<boost::json::object> open_row_report(const std::string& identifier, const std::string& selected,
                                                   const std::function<void()>& keys,
                                                   const std::string& row_done, const std::string& focus) {
  auto context = tarnix::desktop::generate_app_context();
  context->identifier = identifier;
  std::optional<boost::json::object> report;
  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    if (call.name == "bootstrap_editor") {
      call.responder.json(two_run_notebook(selected));
    } else if (call.name == "editor_ready") {
      call.responder.json("null");
      gtk_widget_grab_focus(find_web_view(find_window("Tarnixleaf")));
      keys();
      (void)call.app->eval("main", R"(
        { const wait = () => {
            const list = document.querySelector('[data-notes]');
            const row = list.querySelector('[aria-current="true"]');
            if (!row || !()" + row_done +
                                       R"()) return setTimeout(wait, 50);
            requestAnimationFrame(() => {
              const box = list.getBoundingClientRect();
              const r = row.getBoundingClientRect();
              window.__TARNIX__.invoke('rows_report', { top: r.top - box.top, bottom: box.bottom - r.bottom,
                scrolled: list.scrollTop > 0, focus: )" +
                                       focus + R"( });
            });
          };
          wait(); })");
    } else if (call.name == "rows_report") {
      call.responder.json("null");
      report = parse(call.args).as_object();
      call.app->exit(0);
    } else {
      call.responder.json("null");
    }
    return true;
  };
  builder.setup = [](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    return tarnix::desktop::setup_app(
        tarnix::desktop::standalone_setup_options(tarnix::desktop::SelfTestMode::Normal), app);
  };
  if (run_app(std::move(builder), context) != 0) return std::nullopt;
  return report;
}

// End goes to the last row; Ctrl+N makes a note whose row (titled by its
// date) sorts between the runs, above the rows in view: it comes to the top
// edge of the list whole, and the title field keeps the focus.
TEST(AppNotebookKeysTest, ANewNoteRowAboveTheViewArrivesWholeAtTheTop) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  read_simulated_input();
  const auto report = open_row_report(
      "org.tarnix.apptest.notebookrows", "null",
      [] {
        press(GDK_KEY_End);
        press(GDK_KEY_n, GDK_CONTROL_MASK);
      },
      "!/^[AZ] row/.test(row.querySelector('.note-row-title').textContent)",
      "document.activeElement.getAttribute('aria-label') ?? ''");
  ASSERT_TRUE(report);
  const auto what = boost::json::serialize(*report);
  EXPECT_TRUE(report->at("scrolled").as_bool()) << what;
  EXPECT_EQ(report->at("top").to_number<double>(), 0.0) << what;  // not a fraction above the edge
  EXPECT_GT(report->at("bottom").to_number<double>(), 0.0) << what;
  EXPECT_EQ(report->at("focus").as_string(), "Note title") << what;
}

// The open note, "A row 003", near the top of the title-sorted list, renamed
// by keyboard alone: T, the new title, Enter, Esc. The new title sorts it
// between the runs, far below the rows in view: its row comes up to the
// bottom edge of the list, whole, and the Edit button has the focus.
TEST(AppNotebookKeysTest, ARenamedNoteSortedElsewhereKeepsItsRowInView) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  read_simulated_input();
  const auto report = open_row_report(
      "org.tarnix.apptest.notebookrename", "\"" + std::string(29, '0') + "003\"",
      [] {
        press(GDK_KEY_t);
        for (char c : std::string("mid renamed")) press(gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
        press(GDK_KEY_Return);
        press(GDK_KEY_Escape);
      },
      "row.querySelector('.note-row-title').textContent === 'mid renamed' && "
      "document.querySelector('[data-title-input]').hidden !== false",
      "document.activeElement.hasAttribute('data-edit')");
  ASSERT_TRUE(report);
  const auto what = boost::json::serialize(*report);
  EXPECT_TRUE(report->at("scrolled").as_bool()) << what;
  EXPECT_GT(report->at("top").to_number<double>(), 0.0) << what;
  // Whole, at the bottom edge: the list scrolls by whole pixels, its height
  // may end in a fraction of one.
  EXPECT_GE(report->at("bottom").to_number<double>(), 0.0) << what;
  EXPECT_LT(report->at("bottom").to_number<double>(), 1.0) << what;
  EXPECT_TRUE(report->at("focus").as_bool()) << what;
}

}  // namespace
