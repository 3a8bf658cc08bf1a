#pragma once
// The main window's settings and the second-start handler; the setup hook
// itself is desktop/shell/setup_app.hpp.

#include <expected>
#include <memory>

#include "desktop/app/self_test_mode.hpp"
#include "framework/api/app.hpp"

namespace tarnix::desktop {

framework::WindowConfig main_window_config(SelfTestMode mode);

// A second copy was started: bring the main window forward.
void on_second_instance(const framework::AppHandle& app);

}  // namespace tarnix::desktop
