#pragma once
// The settings window stays above the main window, so a dialog shown in the
// main window would be hidden under it. While any dialog is waiting the
// settings window is put aside (hidden); when the last one is answered it
// comes back with the focus, so the person returns to where they were.

#include <cstddef>
#include <memory>
#include <mutex>

#include "framework/api/app.hpp"

namespace tarnix::desktop {

class SettingsAside {
 public:
  explicit SettingsAside(framework::AppHandle app) : app_(std::move(app)) {}

  // One dialog shown in the main window; the hold ends when it is answered
  // or abandoned.
  class Hold {
   public:
    explicit Hold(std::shared_ptr<SettingsAside> aside);
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    std::shared_ptr<SettingsAside> aside_;
  };

 private:
  void begin();
  void end();

  framework::AppHandle app_;
  std::mutex mutex_;
  std::size_t waiting_ = 0;
  bool hidden_ = false;
};

}  // namespace tarnix::desktop
