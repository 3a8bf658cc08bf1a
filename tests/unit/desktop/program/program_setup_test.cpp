// The program's set-up, command bodies and the shell's window events together.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "desktop/dialogs/dialog_host.hpp"
#include "tests/unit/desktop/program/program_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

namespace fw = tarnix::framework;

class ProgramSetupTest : public ProgramTest {
 protected:
  ProgramSetupTest() : ProgramTest(true) {}
};

TEST_F(ProgramSetupTest, CommandsReachTheirAreasThroughTheShell) {
  ASSERT_TRUE(state);
  EXPECT_TRUE(dynamic_cast<DialogHost*>(state->dialogs.get()));
  EXPECT_TRUE(state->dialog_hooks.cancel_all_dialogs);

  // The shell's window limit comes before the Evernote body.
  EXPECT_EQ(error_text(app->invoke_and_wait("main", "settings_import_evernote", "{}")), "Unauthorized window.");
  // Pairing: no PIN prompt is pending.
  EXPECT_EQ(error_text(app->invoke_and_wait("main", "dialog_validate_pairing_pin", R"({"pin":"123456"})")),
            "Pairing PIN prompt is no longer active.");
  // Dialogs: an answer to no waiting request is taken and dropped.
  EXPECT_EQ(json_text(app->invoke_and_wait("main", "dialog_reply", R"({"id":7,"response":{"kind":"cancelled"}})")),
            "null");
  // Sync: the status line of instant sync is a text.
  EXPECT_TRUE(json_text(app->invoke_and_wait("main", "sync_instant_status", "{}")).starts_with("\""));
}

TEST_F(ProgramSetupTest, SettingsWindowGetsTheOpenVaultsState) {
  ASSERT_TRUE(state);
  for (auto name : {"settings_get_state", "settings_verify_recovery", "settings_reveal_recovery",
                    "settings_delete_decoy"}) {
    EXPECT_EQ(error_text(app->invoke_and_wait("main", name, "{}")), "Unauthorized window.") << name;
  }
  fw::WindowConfig config;
  config.label = "settings";
  ASSERT_TRUE(app->create_window(config));
  const std::string shown = json_text(app->invoke_and_wait("settings", "settings_get_state", "{}"));
  EXPECT_TRUE(shown.starts_with(R"({"mode":"main","initialTab":"security",)")) << shown;
  // The exit ends owner prompts still open.
  EXPECT_TRUE(state->cancel_owner_prompts);
}

TEST_F(ProgramSetupTest, MainWindowFocusReachesTheSyncPoll) {
  ASSERT_TRUE(state);
  auto focused = [&] { return state->controller->state().lock()->main_focused; };
  app->send_focus("main", true);
  for (int i = 0; i < 500 && !focused(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(focused());
  app->send_focus("main", false);
  for (int i = 0; i < 500 && focused(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(focused());
}

TEST_F(ProgramSetupTest, VaultExportPickedFromTheMenuWritesACopyOffTheWindowThread) {
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->flow_hooks.on_vault_export_file_picked);
  const auto target = state->controller->services().data_dir / "exported copy.tarnixvault";
  state->flow_hooks.on_vault_export_file_picked(state->controller, target.string());
  for (int i = 0; i < 500 && !std::filesystem::exists(target); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(target));
  std::error_code ec;
  for (int i = 0; i < 500 && std::filesystem::file_size(target, ec) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(std::filesystem::file_size(target), 0u);
}

}  // namespace
}  // namespace tarnix::desktop::testing
