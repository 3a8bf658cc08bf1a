#pragma once
// The page commands of the sync tab, the bucket set-up and device pairing.
#include <expected>
#include <string>

#include "desktop/shell/command_bodies.hpp"

namespace tarnix::desktop {

std::expected<void, std::string> bind_sync_settings_commands(CommandBodies& bodies);

}  // namespace tarnix::desktop
