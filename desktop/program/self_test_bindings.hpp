#pragma once
// The self-test joined to the program: the reply command of its page scripts
// and the harness a self-test run's set-up builds.
#include <expected>
#include <string>

#include "desktop/shell/command_bodies.hpp"
#include "desktop/shell/setup_app.hpp"

namespace tarnix::desktop {

// "self_test_reply": delivered to the run's waiting page script; in a normal
// run the arguments are dropped.
std::expected<void, std::string> bind_self_test_commands(CommandBodies& bodies);

// The mock bucket, the fake recorder and the run itself for the self-test
// modes, and the start of the run on the editor's ready report.
void add_self_test_parts(SetupOptions& options);

}  // namespace tarnix::desktop
