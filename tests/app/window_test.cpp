// The real main window: its menu and page, written out as a screenshot artifact.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "desktop/app/app_context.hpp"
#include "desktop/app/self_test_mode.hpp"
#include "desktop/shell/desktop_state.hpp"
#include "desktop/shell/setup_app.hpp"
#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
using namespace tarnix::apptest;

namespace {

// Evaluates `script` in the "main" page every 300 ms for as long as the app
// lives; the script itself decides, from page state, when to call back.
void keep_evaluating_in_main(const fw::AppHandle& app, std::string script) {
  struct Job {
    std::weak_ptr<fw::App> app;
    std::string script;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 300,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        auto app = job->app.lock();
        if (!app) return G_SOURCE_REMOVE;
        (void)app->eval("main", job->script);
        return G_SOURCE_CONTINUE;
      },
      new Job{app, std::move(script)}, +[](gpointer data) { delete static_cast<Job*>(data); });
}

TEST(AppMainWindowTest, ShowsIndexWithMenuAndWritesAScreenshot) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  std::optional<fw::Bytes> png;
  bool shown = false;
  auto context = tarnix::desktop::generate_app_context();
  context->identifier = "org.tarnix.apptest.mainwindow";

  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    if (call.name != "shown") return false;
    call.responder.json("null");
    if (shown) return true;
    shown = true;
    call.app->snapshot("main", [&png, app = call.app](std::optional<fw::Bytes> image) {
      png = std::move(image);
      app->exit(0);
    });
    return true;
  };
  builder.setup = [](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    auto made = tarnix::desktop::setup_app(
        tarnix::desktop::standalone_setup_options(tarnix::desktop::SelfTestMode::Normal), app);
    if (!made) return made;
    // Ask the page, until it answers, to report once it has been painted.
    keep_evaluating_in_main(app,
                            "if (document.readyState === 'complete' && !window.__shownAsked) {"
                            " window.__shownAsked = true;"
                            " requestAnimationFrame(() => requestAnimationFrame(() =>"
                            " window.__TARNIX__.invoke('shown', {}))); }");
    return {};
  };
  ASSERT_EQ(run_app(std::move(builder), context), 0);
  ASSERT_TRUE(png && png->size() > 1000) << "no screenshot";
  ASSERT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
  // Width and height from the PNG header: 960 wide, the page's 650 plus the menu bar.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t((*png)[at]) << 24) | (std::uint32_t((*png)[at + 1]) << 16) |
           (std::uint32_t((*png)[at + 2]) << 8) | std::uint32_t((*png)[at + 3]);
  };
  EXPECT_EQ(be32(16), 960u);
  EXPECT_GT(be32(20), 650u);
  std::filesystem::create_directories(TARNIX_ARTIFACT_DIR);
  std::ofstream(std::string(TARNIX_ARTIFACT_DIR) + "/main-window.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// The self-test modes drive the page of a main window that is never shown: it
// must still load and reach the native side.
TEST(AppMainWindowTest, HiddenSelfTestWindowStillLoadsItsPage) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  std::string label;
  auto context = tarnix::desktop::generate_app_context();
  context->identifier = "org.tarnix.apptest.hiddenwindow";

  fw::AppBuilder builder;
  std::filesystem::path folder;
  builder.commands = [&](fw::Invocation& call) {
    if (call.name != "loaded") return false;
    call.responder.json("null");
    label = call.label;
    call.app->exit(0);
    return true;
  };
  builder.setup = [&folder](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    auto made = tarnix::desktop::setup_app(
        tarnix::desktop::standalone_setup_options(tarnix::desktop::SelfTestMode::LaunchDraft), app);
    // This run ends without the shell's exit steps: the folder the self-test
    // mode made is removed here.
    if (made) folder = app->state<tarnix::desktop::DesktopState>()->self_test_folder;
    if (!made) return made;
    keep_evaluating_in_main(app,
                            "if (document.readyState === 'complete' && !window.__loadedSent) {"
                            " window.__loadedSent = true; window.__TARNIX__.invoke('loaded', {}); }");
    return {};
  };
  const int ended = run_app(std::move(builder), context, 60);
  if (!folder.empty()) std::filesystem::remove_all(folder);
  ASSERT_EQ(ended, 0) << "the hidden window's page never answered";
  EXPECT_EQ(label, "main");
}

}  // namespace
