// The open-library command with the real flow, dropped at each of its waits:
// afterwards the hand-over and recovery slots are empty, no vault is
// installed and the command can run again.
#include "desktop/controller/controller.hpp"
#include "desktop/flows/open_library_command.hpp"
#include "desktop/flows/open_library_flow.hpp"
#include "desktop/flows/unlocked_vault.hpp"
#include "flow_script_port.hpp"
#include "flows_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;

class OpenLibraryAbortTest : public FlowsTest {
 protected:
  std::shared_ptr<Controller> controller(const std::shared_ptr<FlowScriptPort>& port) {
    return dialog_flow_controller(port);
  }
  // Runs the command until the port hangs at `k`, aborts it and checks the
  // controller is as before.
  void abort_at(int k, const std::function<void(FlowScriptPort&, Controller&)>& script) {
    auto port = std::make_shared<FlowScriptPort>();
    port->clock = clock;
    port->hang_at = k;
    auto c = controller(port);
    script(*port, *c);
    auto handle = runtime->spawn([](std::shared_ptr<Controller> c) -> boost::asio::awaitable<void> {
      (void)co_await editor_open_library(c, json::Value(json::Object{}), make_open_library_flow({}));
    }(c));
    port->wait_until_hanging();
    handle.abort();
    handle.wait();
    EXPECT_FALSE(*c->flow_slots().pin_unlock_result.lock()) << k;
    EXPECT_FALSE(*c->flow_slots().recovery_session.lock()) << k;
    auto state = c->state().lock();
    EXPECT_FALSE(state->open_library_running) << k;
    EXPECT_FALSE(state->vault) << k;
    EXPECT_FALSE(state->vault_key) << k;
    EXPECT_FALSE(state->vault_switch_in_progress) << k;
    EXPECT_FALSE(state->sensitive_display_open) << k;
    EXPECT_TRUE(state->launch_draft) << k;
  }
};

TEST_F(OpenLibraryAbortTest, LoginAndRecoveryDroppedAtEachWait) {
  auto setup = write_pin_setup("1234");
  // login (slot filled meanwhile), recovery dialog, login again
  for (int k = 0; k < 3; ++k) {
    abort_at(k, [&](FlowScriptPort& port, Controller& c) {
      port.on_request = [&](const DialogRequest&) {
        put_prompt_slot(c, UnlockedVault{SecureBytes(), setup.main.document, setup.main.key, false});
      };
      port.expect<LoginDialog>(choice("recovery"));
      port.expect<RecoveryEntryDialog>(DialogCancelled{});
    });
  }
}

TEST_F(OpenLibraryAbortTest, NewVaultDroppedAtEachWait) {
  fs::path backup = dir.string() + "-backup.tarnixvault";
  write_text(platform::notes_json_path(dir), "[\"a\"]");
  // setupVault, words, picker, main PIN, decoy, local-unlock target
  for (int k = 0; k < 6; ++k) {
    abort_at(k, [&](FlowScriptPort& port, Controller&) {
      port.export_target = backup;
      port.expect<SetupVaultDialog>(choice("create"));
      port.expect<SetupMainPinDialog>(typed("1234"));
      port.expect<SetupDecoyVaultDialog>(choice("skip"));
    });
    // A vault written before the drop is found as one without a PIN.
    if (k < 3) {
      EXPECT_FALSE(fs::exists(vault_file_path(dir, false))) << k;
      EXPECT_TRUE(fs::exists(platform::notes_json_path(dir))) << k;
    }
    fs::remove(vault_file_path(dir, false));
    fs::remove(unlock_config_path(dir));
    write_text(platform::notes_json_path(dir), "[\"a\"]");
  }
  fs::remove(backup);
}

TEST_F(OpenLibraryAbortTest, DroppedDuringThePinDerivation) {
  kdf.close_gate();
  auto port = std::make_shared<FlowScriptPort>();
  auto c = controller(port);
  port->expect<SetupVaultDialog>(choice("create"));
  port->expect<SetupMainPinDialog>(typed("1234"));
  auto handle = runtime->spawn([](std::shared_ptr<Controller> c) -> boost::asio::awaitable<void> {
    (void)co_await editor_open_library(c, json::Value(json::Object{}), make_open_library_flow({}));
  }(c));
  kdf.wait_for_count(1);
  handle.abort();
  // The abort unwinds the task once the derivation it waits on has ended.
  kdf.open_gate();
  handle.wait();
  auto state = c->state().lock();
  EXPECT_FALSE(state->open_library_running);
  EXPECT_FALSE(state->vault);
}

}  // namespace
}  // namespace tarnix::desktop::testing
