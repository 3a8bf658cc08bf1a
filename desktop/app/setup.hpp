#pragma once
// The setup hook: builds the menu and the main window when the event loop is ready.

#include <expected>
#include <memory>

#include "desktop/app/menu.hpp"
#include "desktop/app/self_test_mode.hpp"
#include "framework/api/app.hpp"

namespace tarnix::desktop {

// The installed application menu with the variant it was built for; managed by
// the framework so that later work (the editor bridge) can update it.
struct InstalledMenu {
  bool decoy = false;
  AppMenu menu;
};

framework::WindowConfig main_window_config(SelfTestMode mode);

// At this stage: the first menu (launch-draft state, normal variant), its menu
// handler seam and the main window. The services, the controller and the
// managed desktop state join here as they are built.
std::expected<void, framework::Error> setup_app(SelfTestMode mode, const framework::AppHandle& app);

// A second copy was started: bring the main window forward.
void on_second_instance(const framework::AppHandle& app);

}  // namespace tarnix::desktop
