#pragma once
// The state the main window shows: the menu state and the sync indicator,
// computed from the controller and handed to the UiPort outside the lock.
#include "desktop/menu/menu.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kPreviousVaultFileName = "notebook.previous.tarnixvault";

// One moment of the controller state; the previous-vault file check is made
// in the same computation, after the lock is released (the main lock never
// waits on the disk).
MenuState compute_menu_state(Controller& controller);

// Shows the sync indicator and updates the menu; no lock is held while the
// UiPort is called.
void publish_ui_state(Controller& controller);

}  // namespace tarnix::desktop
