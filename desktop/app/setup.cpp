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
  config.visible = mode == SelfTestMode::Normal;
  config.dark_theme = true;
  config.navigation_guard = [](const std::string& url) { return allow_app_origin_navigation(url); };
  return config;
}

std::expected<void, fw::Error> setup_app(SelfTestMode mode, const fw::AppHandle& app) {
  // Until the controller exists the program is in launch-draft mode: no vault
  // is open, so only the video-previews item is enabled.
  MenuState state;
  state.launch_draft_mode = true;
  const bool show_video_previews = false;  // read from the preferences once the controller exists

  auto menu = build_app_menu(*app, false, state, show_video_previews);
  if (!menu) return std::unexpected(menu.error());
  fw::MenuBar bar = menu->bar;
  app->manage(std::make_shared<InstalledMenu>(InstalledMenu{false, std::move(*menu)}));
  if (auto set = app->set_menu(std::move(bar)); !set) return set;
  // Menu ids are dispatched to the shell's actions once they exist; until then
  // a click changes nothing beyond the check item's own state.
  app->on_menu_event([](const fw::AppHandle&, const std::string&) {});

  return app->create_window(main_window_config(mode));
}

void on_second_instance(const fw::AppHandle& app) {
  if (!app->has_window("main")) return;
  (void)app->window_do("main", fw::WindowOp::Unminimize);
  (void)app->window_do("main", fw::WindowOp::Show);
  (void)app->window_do("main", fw::WindowOp::Focus);
}

}  // namespace tarnix::desktop
