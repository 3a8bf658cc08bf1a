/*
 * Counts the waiting dialogs under one mutex: the first hold hides the settings window, and the
 * end of the last one focuses it.
 */
#include "desktop/dialogs/settings_aside.hpp"

#include "desktop/dialogs/dialog_host.hpp"

namespace tarnix::desktop {

SettingsAside::Hold::Hold(std::shared_ptr<SettingsAside> aside) : aside_(std::move(aside)) {
  aside_->begin();
}

SettingsAside::Hold::~Hold() {
  aside_->end();
}

void SettingsAside::begin() {
  std::lock_guard lock(mutex_);
  if (waiting_++ == 0 && app_->has_window(kSettingsWindow)) {
    // Remembers only a hide that succeeded, so a failed one leads to no focus change later.
    hidden_ = app_->window_do(kSettingsWindow, framework::WindowOp::Hide).has_value();
  }
}

void SettingsAside::end() {
  std::lock_guard lock(mutex_);
  if (--waiting_ > 0 || !hidden_) return;
  hidden_ = false;
  if (app_->has_window(kSettingsWindow)) (void)app_->window_do(kSettingsWindow, framework::WindowOp::Focus);
}

}  // namespace tarnix::desktop
