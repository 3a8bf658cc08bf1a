#pragma once
// The page's start-up while a vault is being opened. The open-library flow
// reloads the page before it writes the vault's start-up notes, so that the
// page's loading and that writing overlap; the page's start-up request that
// comes meanwhile waits until the vault is installed, and is then answered
// from the installed vault.
#include <functional>

#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

// Holds the page's start-up from construction until release() or the
// destructor, whichever comes first; the waiting start-ups then resume, in
// the order they came, on the releasing thread and outside the locks.
class StartupHold {
 public:
  explicit StartupHold(Controller& controller);
  StartupHold(const StartupHold&) = delete;
  StartupHold& operator=(const StartupHold&) = delete;
  ~StartupHold() { release(); }
  void release();

 private:
  Controller* controller_;
};

// False when no hold is on: the caller answers at once. True when `resume`
// was kept for the release.
[[nodiscard]] bool wait_for_startup(Controller& controller, std::function<void()> resume);

}  // namespace tarnix::desktop
