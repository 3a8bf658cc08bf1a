#pragma once
// Binds the media and attachment commands of the page.
#include <expected>
#include <memory>
#include <string>

#include "desktop/shell/command_bodies.hpp"
#include "desktop/shell/setup_app.hpp"
#include "framework/api/app.hpp"

namespace tarnix::desktop {

std::expected<void, std::string> bind_media_commands(CommandBodies& bodies);

// The builder's media handler, joined to the controller once set-up made it.
void install_media_handler(framework::AppBuilder& builder, SetupOptions& options);

}  // namespace tarnix::desktop
