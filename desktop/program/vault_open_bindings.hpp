#pragma once
// The page's "open the library" command with the program's open-library flow.
#include <expected>
#include <string>

#include "desktop/shell/command_bodies.hpp"

namespace tarnix::desktop {

std::expected<void, std::string> bind_vault_open_commands(CommandBodies& bodies);

}  // namespace tarnix::desktop
