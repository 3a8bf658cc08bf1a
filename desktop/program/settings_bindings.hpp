#pragma once
// The settings window's state and security commands, the Recovery Key card,
// and the vault flows the menu starts (settings sections, vault import and
// restore, the in-page notice).
#include <expected>
#include <string>

#include "desktop/shell/command_bodies.hpp"
#include "desktop/shell/desktop_state.hpp"

namespace tarnix::desktop {

std::expected<void, std::string> bind_settings_commands(CommandBodies& bodies);

void add_vault_flow_hooks(ShellFlowHooks& hooks);

}  // namespace tarnix::desktop
