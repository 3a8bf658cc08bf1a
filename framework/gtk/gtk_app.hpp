#pragma once
// The GTK 3 + WebKitGTK 4.1 implementation of the framework.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "framework/api/app.hpp"

namespace tarnix::framework::gtk {

// Builds the application: the GTK application object (unique on the session bus
// when the builder asks for a single instance), the private web context with
// the asset, ipc and custom schemes, and the loopback media road. Nothing is
// shown until the run loop calls the setup hook. `args` are the process arguments.
std::expected<std::unique_ptr<Runner>, Error> build_app(AppBuilder builder,
                                                        std::shared_ptr<const AppContext> context,
                                                        std::vector<std::string> args);

}  // namespace tarnix::framework::gtk
