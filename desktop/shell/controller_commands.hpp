#pragma once
// The controller's page commands: the editor's saves, its start-up data and
// its answers to editor calls.
#include "desktop/shell/command_bodies.hpp"

namespace tarnix::desktop {

// Binds editor_save, editor_save_note, bootstrap_editor and editor_rpc_reply.
[[nodiscard]] std::expected<void, std::string> bind_controller_commands(CommandBodies& bodies);

}  // namespace tarnix::desktop
