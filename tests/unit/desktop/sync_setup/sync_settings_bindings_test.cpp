// The sync tab's commands as the program binds them, through the shell's
// dispatcher on the in-memory framework.
#include <gtest/gtest.h>

#include "tests/unit/desktop/program/program_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

using SyncBindingsTest = ProgramTest;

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

// Only the main window's page has the bucket settings dialog; no other page
// may have a bucket request signed.
TEST_F(SyncBindingsTest, TheConnectionTestAnswersOnlyTheMainWindow) {
  ASSERT_TRUE(state);
  const std::string test_args =
      R"({"config":{"endpoint":"http://127.0.0.1:9","region":"us-east-1","bucket":"b","prefix":"",)"
      R"("pathStyle":true,"accessKeyId":"AK"},"typedSecret":"typed"})";
  for (auto label : {"settings", "sensitive"}) {
    EXPECT_EQ(error_text(app->invoke_and_wait(label, "sync_test_s3_connection", test_args)),
              "Unauthorized window.")
        << label;
  }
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
