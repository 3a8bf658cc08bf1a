#pragma once
// The program as the executable puts it together, on the in-memory framework:
// its set-up with the dialog host and flow operations, and its command bodies
// behind the shell's dispatcher. The self-test mode gives in-memory services
// and the fixture vault, open.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "desktop/app/app_context.hpp"
#include "desktop/program/program_bindings.hpp"
#include "desktop/shell/shell_events.hpp"
#include "framework/fake/fake_app.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"

namespace tarnix::desktop::testing {

inline std::string error_text(const framework::CommandReply& reply) {
  const auto* error = std::get_if<framework::ErrorReply>(&reply);
  return error ? error->message : std::string();
}

inline std::string json_text(const framework::CommandReply& reply) {
  const auto* json = std::get_if<framework::JsonReply>(&reply);
  return json ? json->json : std::string();
}

class ProgramTest : public ControllerTest {
 protected:
  // `with_window_events`: the shell's window events reach the program too.
  explicit ProgramTest(bool with_window_events = false) {
    SetupOptions options;
    options.mode = SelfTestMode::SelfTest;
    options.runtime = runtime;
    options.blocking = pool;
    options.clock = clock;
    add_program_parts(options);
    framework::AppBuilder builder;
    builder.commands = [bodies = std::shared_ptr<const CommandBodies>(make_program_command_bodies())](
                           framework::Invocation& call) { return invoke_handler(bodies, call); };
    builder.setup = [options](const framework::AppHandle& app) { return setup_app(options, app); };
    if (with_window_events) {
      builder.window_events = [closing = std::make_shared<std::atomic<bool>>(false)](
                                  const framework::AppHandle& app, framework::WindowEvent& event) {
        on_window_event(closing, app, event);
      };
    }
    app = framework::fake::FakeApp::build(std::move(builder), generate_app_context());
    EXPECT_TRUE(app->start());
    state = app->state<DesktopState>();
  }
  ~ProgramTest() override {
    if (state) std::filesystem::remove_all(state->controller->services().data_dir);
    release_desktop_state(app);
  }

  std::shared_ptr<framework::fake::FakeApp> app;
  std::shared_ptr<DesktopState> state;
};

}  // namespace tarnix::desktop::testing
