// The sync tab's commands as the program binds them, through the shell's
// dispatcher on the in-memory framework.
#include <gtest/gtest.h>

#include "desktop/app/app_context.hpp"
#include "desktop/program/program_bindings.hpp"
#include "desktop/shell/shell_events.hpp"
#include "framework/fake/fake_app.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

namespace fw = tarnix::framework;

std::string error_text(const fw::CommandReply& reply) {
  const auto* error = std::get_if<fw::ErrorReply>(&reply);
  return error ? error->message : std::string();
}

class SyncBindingsTest : public ControllerTest {
 protected:
  SyncBindingsTest() {
    SetupOptions options;
    options.mode = SelfTestMode::SelfTest;
    options.runtime = runtime;
    options.blocking = pool;
    options.clock = clock;
    add_program_parts(options);
    fw::AppBuilder builder;
    builder.commands = [bodies = std::shared_ptr<const CommandBodies>(make_program_command_bodies())](
                           fw::Invocation& call) { return invoke_handler(bodies, call); };
    builder.setup = [options](const fw::AppHandle& app) { return setup_app(options, app); };
    app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
    EXPECT_TRUE(app->start());
    state = app->state<DesktopState>();
  }
  ~SyncBindingsTest() override {
    if (state) std::filesystem::remove_all(state->controller->services().data_dir);
    release_desktop_state(app);
  }
  std::shared_ptr<fw::fake::FakeApp> app;
  std::shared_ptr<DesktopState> state;
};

TEST_F(SyncBindingsTest, EverySyncTabCommandIsBound) {
  auto bodies = make_program_command_bodies();
  for (auto name : {"sync_save_instant_sync", "settings_save_instant_sync", "sync_refresh_usage",
                    "sync_test_s3_connection", "settings_sync_now", "settings_configure_s3",
                    "settings_disconnect_sync", "settings_refresh_usage"}) {
    EXPECT_TRUE(bodies->is_bound(name)) << name;
  }
}

TEST_F(SyncBindingsTest, SettingsCommandsRefuseOtherWindows) {
  ASSERT_TRUE(state);
  for (auto name :
       {"settings_configure_s3", "settings_disconnect_sync", "settings_refresh_usage", "settings_sync_now"}) {
    EXPECT_EQ(error_text(app->invoke_and_wait("main", name, "{}")), "Unauthorized window.") << name;
    EXPECT_EQ(error_text(app->invoke_and_wait("sensitive", name, "{}")), "Unauthorized window.") << name;
  }
  EXPECT_EQ(error_text(app->invoke_and_wait("main", "settings_save_instant_sync",
                                            R"({"enabled":true,"customUrl":""})")),
            "Unauthorized window.");
}

TEST_F(SyncBindingsTest, AnyWindowCommandsAnswerWithTheirFlowsTexts) {
  ASSERT_TRUE(state);
  EXPECT_EQ(error_text(app->invoke_and_wait("main", "sync_refresh_usage", "{}")),
            "S3 sync is not configured for this vault.");
  EXPECT_EQ(error_text(app->invoke_and_wait("settings", "settings_refresh_usage", "{}")),
            "S3 sync is not configured for this vault.");
  EXPECT_EQ(error_text(app->invoke_and_wait("main", "sync_save_instant_sync",
                                            R"({"enabled":false,"customUrl":""})")),
            "S3 sync is not configured.");
  const std::string test_args =
      R"({"config":{"endpoint":"http://127.0.0.1:9","region":"us-east-1","bucket":"b","prefix":"",)"
      R"("pathStyle":true,"accessKeyId":"AK"},"typedSecret":"  "})";
  EXPECT_EQ(error_text(app->invoke_and_wait("main", "sync_test_s3_connection", test_args)),
            "Enter the Secret Access Key.");
}

TEST_F(SyncBindingsTest, DecoyRefusalComesFromTheShell) {
  ASSERT_TRUE(state);
  state->controller->state().lock()->decoy_active = true;
  EXPECT_EQ(error_text(app->invoke_and_wait("settings", "settings_configure_s3", "{}")), "Unavailable.");
  EXPECT_EQ(error_text(app->invoke_and_wait("main", "sync_refresh_usage", "{}")), "Sync is unavailable.");
  state->controller->state().lock()->decoy_active = false;
}

}  // namespace
}  // namespace tarnix::desktop::testing
