#pragma once
// The program put together: every area's command bodies bound to the shell's
// table, and the dialog host and flow operations handed to its set-up.
#include <memory>

#include "desktop/shell/command_bodies.hpp"
#include "desktop/shell/setup_app.hpp"

namespace tarnix::desktop {

// The controller's and the shell's bodies, then the dialogs', the vault
// flows', the pairing commands' and the sync status.
std::shared_ptr<CommandBodies> make_program_command_bodies();

// The dialog host maker and the sync operations the shell's events start.
void add_program_parts(SetupOptions& options);

}  // namespace tarnix::desktop
