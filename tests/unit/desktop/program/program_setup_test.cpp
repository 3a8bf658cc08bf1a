// The program's set-up, command bodies and the shell's window events together.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/json/reader.hpp"
#include "desktop/menu/menu.hpp"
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

// "Import from Evernote…" in the menu, a file that is not an export: the page
// lets the import start, the reading fails and the page is told so.
TEST_F(ProgramSetupTest, AFailedEvernoteImportFromTheMenuShowsTheImportNotice) {
  ASSERT_TRUE(state);
  app->invoke_and_wait("main", "plugin:event|listen", R"({"event":"tarnix://rpc","handler":1})");
  app->invoke_and_wait("main", "plugin:event|listen", R"({"event":"tarnix://dialog-notice","handler":2})");
  const auto file = state->controller->services().data_dir / "broken.enex";
  std::ofstream(file) << "<?xml version=\"1.0\"?><en-export><note><title>cut off";
  app->queue_file_answer(file.string());
  app->click_menu(std::string(menu_id::kImportEvernote));

  std::optional<json::Value> notice;
  std::size_t answered = 0;
  for (int i = 0; i < 1000 && !notice; ++i) {
    const auto events = app->events("main");
    for (const auto& e : events) {
      auto payload = json::parse_value(e.payload);
      if (!payload) continue;
      if (e.event == "tarnix://dialog-notice") notice = *payload;
    }
    // The page may be reloaded: it answers each editor call with true.
    std::size_t calls = 0;
    for (const auto& e : events) {
      if (e.event != "tarnix://rpc") continue;
      if (++calls <= answered) continue;
      auto request = json::parse_value(e.payload);
      ASSERT_TRUE(request);
      const auto* id = request->find("id");
      ASSERT_TRUE(id && id->as_u64());
      app->invoke_and_wait("main", "editor_rpc_reply",
                           R"({"id":)" + std::to_string(*id->as_u64()) + R"(,"result":true})");
      answered = calls;
    }
    if (!notice) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(notice);
  auto text = [&](std::string_view key) {
    const auto* member = notice->find(key);
    return member && member->as_string() ? std::string(*member->as_string()) : std::string();
  };
  EXPECT_EQ(text("kind"), "import_error");
  EXPECT_TRUE(text("message").starts_with("Evernote import failed: ")) << text("message");
  EXPECT_EQ(answered, 1u);  // "canReload" only: nothing was merged
}

}  // namespace
}  // namespace tarnix::desktop::testing
