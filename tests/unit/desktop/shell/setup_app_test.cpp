// The setup hook on the in-memory framework: the first menu and the main window.
#include <gtest/gtest.h>

#include "desktop/app/app_context.hpp"
#include "desktop/app/setup.hpp"
#include "framework/fake/fake_app.hpp"

namespace fw = tarnix::framework;
using namespace tarnix::desktop;

namespace {

std::shared_ptr<fw::fake::FakeApp> started_app(SelfTestMode mode) {
  fw::AppBuilder builder;
  builder.single_instance = mode == SelfTestMode::Normal;
  builder.on_second_instance = [](const fw::AppHandle& app, std::vector<std::string>, std::string) {
    on_second_instance(app);
  };
  builder.setup = [mode](const fw::AppHandle& app) { return setup_app(mode, app); };
  auto app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
  EXPECT_TRUE(app->start());
  return app;
}

TEST(SetupTest, CreatesTheMainWindowAndInstallsTheLaunchDraftMenu) {
  auto app = started_app(SelfTestMode::Normal);
  auto main = app->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->config.document, "index.html");
  EXPECT_EQ(main->title, "Tarnixleaf");
  EXPECT_EQ(main->width, 960);
  EXPECT_EQ(main->height, 650);
  EXPECT_EQ(main->min_width, 620);
  EXPECT_EQ(main->min_height, 430);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->config.dark_theme);
  ASSERT_TRUE(main->config.navigation_guard);
  EXPECT_TRUE(main->config.navigation_guard("tarnixleaf://localhost/index.html"));
  EXPECT_FALSE(main->config.navigation_guard("https://example.org/"));

  auto installed = app->state<InstalledMenu>();
  ASSERT_NE(installed, nullptr);
  EXPECT_FALSE(installed->decoy);
  ASSERT_TRUE(app->menu());
  EXPECT_EQ(app->menu()->menus.size(), 3u);
  // Launch-draft mode: only the check item of the shell's own items is enabled.
  EXPECT_FALSE(installed->menu.settings->is_enabled());
  EXPECT_FALSE(installed->menu.import_vault->is_enabled());
  EXPECT_TRUE(installed->menu.video_previews->is_enabled());
  EXPECT_EQ(check_item_state(installed->menu.video_previews), 0);
}

TEST(SetupTest, SelfTestModesCreateTheMainWindowHidden) {
  for (auto mode : {SelfTestMode::SelfTest, SelfTestMode::LaunchDraft}) {
    auto app = started_app(mode);
    ASSERT_TRUE(app->window("main"));
    EXPECT_FALSE(app->window("main")->visible);
  }
}

TEST(SetupTest, ASecondStartBringsTheMainWindowForward) {
  auto app = started_app(SelfTestMode::Normal);
  ASSERT_TRUE(app->window_do("main", fw::WindowOp::Hide));
  app->start_second_instance({"tarnixleaf"}, "/");
  auto main = app->window("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_FALSE(main->minimized);
  EXPECT_EQ(main->focus_requests, 1);
}

}  // namespace
