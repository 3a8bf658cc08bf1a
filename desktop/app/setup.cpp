/*
 * Describes the main window for a start mode and brings that window forward on a second start;
 * both rely on the label "main" being the same.
 */
#include "desktop/app/setup.hpp"

#include "desktop/app/navigation.hpp"

namespace tarnix::desktop {

namespace fw = tarnix::framework;

fw::WindowConfig main_window_config(SelfTestMode mode) {
  fw::WindowConfig config;
  config.label = "main";
  config.document = "index.html";
  config.title = "Tarnixleaf";
  config.width = 960;
  config.height = 650;
  config.min_width = 620;
  config.min_height = 430;
  // A normal start gives visible and not off-screen; both self-test modes give the reverse.
  config.visible = mode == SelfTestMode::Normal;
  // The self-test's pages need animation frames, which a never-mapped view does not run.
  config.off_screen = mode != SelfTestMode::Normal;
  config.dark_theme = true;
  config.navigation_guard = [](const std::string& url) { return allow_app_origin_navigation(url); };
  return config;
}

void on_second_instance(const fw::AppHandle& app) {
  // Without a main window the second start changes nothing.
  if (!app->has_window("main")) return;
  (void)app->window_do("main", fw::WindowOp::Unminimize);
  (void)app->window_do("main", fw::WindowOp::Show);
  (void)app->window_do("main", fw::WindowOp::Focus);
}

}  // namespace tarnix::desktop
