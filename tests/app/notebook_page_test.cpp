// The embedded notebook page in the real window, with a scripted native side:
// it mounts from the start-up data, shows status events, reloads on request
// and lays out at the window's default and minimum sizes (screenshots).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "desktop/app/app_context.hpp"
#include "desktop/app/self_test_mode.hpp"
#include "desktop/shell/setup_app.hpp"
#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
using namespace tarnix::apptest;

namespace {

// Runs the notebook page in the program's own window while the test answers its commands, with the
// count of reports as the script. The first ready sends a status and asks for a report; report 1
// triggers a reload, which brings a second bootstrap and ready and so report 2. Report 2 takes a
// snapshot, shrinks the window and asks for report 3, whose snapshot ends the run. Counters,
// reports and images are locals filled by the callbacks and checked once run_app has returned.
constexpr const char* kBootstrap = R"({"platform":"linux","launchDraft":false,
 "initialNotes":{"notes":[
  {"id":"0123456789abcdef0123456789abcdef","title":"Packing list",
   "body":"<h2>Trip</h2><ul data-checklist><li data-checked=\"true\">Passport</li><li>Adapter</li></ul><p>Bring #travel #japan things</p>",
   "created":1764194650000,"updated":1764194650000},
  {"id":"0123456789abcdef0123456789abcdee","title":"","body":"<p>Groceries #food</p>",
   "created":1764100000000,"updated":1764100000000}],"sort":"updated"},
 "selectedNoteId":null,"initialSyncing":false,"hasSync":false,"deviceName":"Box","locale":"en-US",
 "dateLocale":{"locale":"en-US","hourCycle":"h23","calendar":null,"mediumDatePattern":null},
 "showVideoPreviews":false,"canRecordVideo":false})";

// Reports the page's state once the layout has settled.
constexpr const char* kReport =
    "requestAnimationFrame(() => requestAnimationFrame(() => window.__TARNIX__.invoke('report', {"
    " rows: document.querySelectorAll('[data-notes] [data-index]').length,"
    " title: document.querySelector('[data-title-view]')?.textContent ?? null,"
    " status: document.querySelector('[data-status]')?.textContent ?? null,"
    " overflow: document.documentElement.scrollWidth > window.innerWidth,"
    " footerInside: document.querySelector('footer').getBoundingClientRect().bottom <= window.innerHeight,"
    " bodyHeight: document.querySelector('article').getBoundingClientRect().height })));";

// Without an image it writes nothing, leaving the caller to judge its absence. An artifact of the
// same name is replaced, and the directory is created when needed.
void write_artifact(const std::string& name, const std::optional<fw::Bytes>& png) {
  if (!png) return;
  std::filesystem::create_directories(TARNIX_ARTIFACT_DIR);
  std::ofstream(std::string(TARNIX_ARTIFACT_DIR) + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

TEST(AppNotebookPageTest, MountsShowsEventsReloadsAndFitsBothSizes) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  auto context = tarnix::desktop::generate_app_context();
  context->identifier = "org.tarnix.apptest.notebookpage";
  int bootstraps = 0;
  int readies = 0;
  std::vector<boost::json::value> reports;
  std::optional<fw::Bytes> large;
  std::optional<fw::Bytes> small;

  fw::AppBuilder builder;
  // The result says whether the command was answered here: true after a reply, false for names the
  // script does not know.
  builder.commands = [&](fw::Invocation& call) {
    if (call.name == "bootstrap_editor") {
      ++bootstraps;
      call.responder.json(kBootstrap);
      return true;
    }
    if (call.name == "editor_ready") {
      call.responder.json("null");
      // The status is sent for the first ready alone. After the reload nothing sends it again, so
      // the empty status in report 2 shows that the page really started over.
      if (++readies == 1) {
        (void)call.app->emit_to("main", "tarnix://status", "\"Saved locally\"");
        (void)call.app->eval("main", kReport);
      } else {
        (void)call.app->eval("main", kReport);
      }
      return true;
    }
    if (call.name == "report") {
      call.responder.json("null");
      reports.push_back(parse(call.args));
      // A copy of the handle, because the snapshot callbacks below capture it and may run after
      // this call has ended.
      auto app = call.app;
      if (reports.size() == 1) {
        (void)app->emit_to("main", "tarnix://reload-editor", "null");
      } else if (reports.size() == 2) {
        // The image is taken before the resize, inside whose callback both the minimum and the
        // size become 620 by 430. The next report waits 500 ms, and then the two animation frames
        // of kReport, so that it measures the new layout.
        app->snapshot("main", [&large, app](std::optional<fw::Bytes> image) {
          large = std::move(image);
          (void)app->set_window_min_size("main", 620, 430);
          (void)app->set_window_size("main", 620, 430);
          (void)app->eval("main", "setTimeout(() => {" + std::string(kReport) + "}, 500);");
        });
      } else if (reports.size() == 3) {
        // The exit sits inside the callback; leaving right after the request could end the run
        // before the image arrives.
        app->snapshot("main", [&small, app](std::optional<fw::Bytes> image) {
          small = std::move(image);
          app->exit(0);
        });
      }
      return true;
    }
    return false;
  };
  builder.setup = [](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    return tarnix::desktop::setup_app(tarnix::desktop::standalone_setup_options(tarnix::desktop::SelfTestMode::Normal), app);
  };
  ASSERT_EQ(run_app(std::move(builder), context), 0);
  // Stops here on a missing report, as the checks below index the first two directly.
  ASSERT_EQ(reports.size(), 3u);
  // One bootstrap and one ready for the start, one of each for the reload; the resize must not
  // cause more.
  EXPECT_EQ(bootstraps, 2);
  EXPECT_EQ(readies, 2);
  const auto& first = reports[0].as_object();
  EXPECT_EQ(first.at("rows").to_number<int>(), 2);
  // No note is selected in the start-up data, so the page itself chose this one, the more recently
  // updated of the two.
  EXPECT_EQ(first.at("title").as_string(), "Packing list");
  EXPECT_EQ(first.at("status").as_string(), "Saved locally");
  // After the reload the page starts afresh.
  EXPECT_EQ(reports[1].as_object().at("status").as_string(), "");
  // Covers the first window size twice, before and after the reload, and the small size once.
  for (const auto& report : reports) {
    const auto& r = report.as_object();
    EXPECT_FALSE(r.at("overflow").as_bool()) << boost::json::serialize(r);
    EXPECT_TRUE(r.at("footerInside").as_bool()) << boost::json::serialize(r);
    EXPECT_GE(r.at("bodyHeight").to_number<double>(), 120.0) << boost::json::serialize(r);
  }
  // Both files are written before the images are checked, so if one is missing the other is still
  // there to look at.
  write_artifact("notebook-window-960x650.png", large);
  write_artifact("notebook-window-620x430.png", small);
  EXPECT_TRUE(large && small);
}

}  // namespace
