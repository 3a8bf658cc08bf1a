// The PIN and decoy set-up dialogs against a scripted dialog port.
#include "desktop/flows/pin_setup_flow.hpp"

#include "flows_fixture.hpp"
#include "scripted_dialog_port.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;

// Runs the PIN set-up flow against a port that holds the expected dialogs in order, with an answer
// for each. A test first writes a vault, then scripts the answers, then runs the flow, because the
// script has to be in place when the first dialog is asked for. Afterwards it checks the outcome,
// the requests the port recorded and what was stored on disk or enrolled for local unlock. An
// outcome is true when the main PIN was set, false when the user gave up, and an error text when
// the flow could not start.
class PinSetupFlowTest : public FlowsTest {
 protected:
  std::shared_ptr<Controller> controller() { return dialog_flow_controller(port); }
  PinSetupOutcome setup_flow(const std::shared_ptr<Controller>& c, const TestVault& vault,
                             bool legacy = false) {
    return run(run_pin_setup_flow(c, vault.document, vault.key, legacy));
  }
  static DialogResponse typed(std::string text) { return DialogText{SecureString(text)}; }
  std::vector<NoticeDialog> notices() {
    std::vector<NoticeDialog> out;
    // Keeps the order of the requests, so an index into the result counts notices, not dialogs.
    for (const auto& r : port->requests())
      if (const auto* n = std::get_if<NoticeDialog>(&r)) out.push_back(*n);
    return out;
  }
  std::shared_ptr<ScriptedDialogPort> port = std::make_shared<ScriptedDialogPort>();
};

TEST_F(PinSetupFlowTest, CancellingTheFirstDialogWritesNothing) {
  auto vault = make_vault("", vault_file_path(dir, false));
  auto c = controller();
  port->expect<SetupMainPinDialog>(DialogCancelled{});
  EXPECT_EQ(setup_flow(c, vault), PinSetupOutcome(false));
  EXPECT_FALSE(fs::exists(unlock_config_path(dir)));
}

TEST_F(PinSetupFlowTest, InvalidPinAsksAgainThenSkipsTheDecoy) {
  auto vault = make_vault("", vault_file_path(dir, false));
  auto c = controller();
  // The letters make the PIN invalid, so a notice follows and then the same dialog again, instead
  // of the flow ending.
  port->expect<SetupMainPinDialog>(typed("12ab"));
  port->expect<NoticeDialog>(DialogCancelled{});
  port->expect<SetupMainPinDialog>(typed(" 1234 "));
  port->expect<SetupDecoyVaultDialog>(DialogChoice{"skip"});
  port->expect<SetupBiometricTargetDialog>(DialogBiometricConfig{BiometricTarget::None, false});
  EXPECT_EQ(setup_flow(c, vault, true), PinSetupOutcome(true));
  EXPECT_EQ(port->remaining(), 0u);
  auto requests = port->requests();
  EXPECT_TRUE(std::get<SetupMainPinDialog>(requests[0]).is_legacy_upgrade);
  // The requests are main PIN, notice, main PIN, decoy, biometric target. Index 2 is the repeated
  // question, which has to carry the legacy mark as well.
  EXPECT_TRUE(std::get<SetupMainPinDialog>(requests[2]).is_legacy_upgrade);
  EXPECT_FALSE(std::get<SetupBiometricTargetDialog>(requests[4]).has_decoy);
  EXPECT_EQ(notices()[0].title, "Invalid PIN");
  EXPECT_EQ(notices()[0].message, "PIN must be 4 to 16 digits (0-9).");
  auto config = stored_config();
  // The PIN was typed as " 1234 ". That the slot opens with "1234" shows it was trimmed before
  // sealing.
  EXPECT_TRUE(open_pin_slot(PinRole::Main, vault.document.id, *config.main.pin_slot, "1234", kdf));
  EXPECT_FALSE(config.decoy);
  EXPECT_FALSE(fs::exists(vault_file_path(dir, true)));
}

TEST_F(PinSetupFlowTest, DecoyPinEqualToTheMainPinIsRefusedThenTheDecoyIsTargeted) {
  auto vault = make_vault("", vault_file_path(dir, false));
  auto c = controller();
  port->expect<SetupMainPinDialog>(typed("1234"));
  port->expect<SetupDecoyVaultDialog>(typed("1234"));
  port->expect<NoticeDialog>(DialogCancelled{});
  // After the refusal only the decoy PIN is asked for again; the main PIN already given stands.
  port->expect<SetupDecoyVaultDialog>(typed("5678"));
  port->expect<SetupBiometricTargetDialog>(DialogChoice{"decoy"});
  EXPECT_EQ(setup_flow(c, vault), PinSetupOutcome(true));
  EXPECT_EQ(notices()[0].title, "Could not set up decoy PIN");
  EXPECT_EQ(notices()[0].message, "Decoy PIN must be different from your main PIN.");
  auto config = stored_config();
  ASSERT_TRUE(config.decoy);
  EXPECT_EQ(config.biometric_target, BiometricTarget::Decoy);
  // The enrolled key is filed under the decoy's vault id, not the main vault's.
  EXPECT_TRUE(local_unlock->keys.contains(config.decoy->vault_id));
  EXPECT_TRUE(std::get<SetupBiometricTargetDialog>(port->requests()[4]).has_decoy);
}

TEST_F(PinSetupFlowTest, WithoutLocalUnlockNoTargetIsAsked) {
  auto vault = make_vault("", vault_file_path(dir, false));
  local_unlock->available = false;
  // A key left from an earlier enrolment. The flow has to remove it, since the stored target will
  // be None.
  local_unlock->keys[vault.document.id] = vault.key;
  auto c = controller();
  port->expect<SetupMainPinDialog>(typed("1234"));
  // Cancelling here, unlike in the first dialog, does not undo the set-up: the main PIN counts as
  // set and the outcome is true.
  port->expect<SetupDecoyVaultDialog>(DialogCancelled{});
  EXPECT_EQ(setup_flow(c, vault), PinSetupOutcome(true));
  EXPECT_TRUE(local_unlock->keys.empty());
  EXPECT_EQ(stored_config().biometric_target, BiometricTarget::None);
}

TEST_F(PinSetupFlowTest, AnExistingDecoyGuardsTheMainPinAndSkipsTheDecoyDialog) {
  auto setup = write_pin_setup("1234", "5678");
  auto c = controller();
  // The enrolment will fail after the PIN has been stored. The flow then still ends with true,
  // reports the failure in a notice and leaves the target at None.
  local_unlock->enroll_error = platform::PlatformError::canceled();
  // 5678 already opens the decoy. As the main PIN too, it could not tell the two vaults apart, so
  // it is refused.
  port->expect<SetupMainPinDialog>(typed("5678"));
  port->expect<NoticeDialog>(DialogCancelled{});
  port->expect<SetupMainPinDialog>(typed("2468"));
  port->expect<SetupBiometricTargetDialog>(DialogChoice{"main"});
  port->expect<NoticeDialog>(DialogCancelled{});
  EXPECT_EQ(setup_flow(c, setup.main), PinSetupOutcome(true));
  auto n = notices();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].title, "Choose a different PIN");
  EXPECT_EQ(n[0].message, "Main PIN must be different from your decoy PIN.");
  EXPECT_EQ(n[1].title, "Could not enable biometric unlock");
  EXPECT_EQ(n[1].message,
            "PIN unlock is active. " + platform::display_platform_error(platform::PlatformError::canceled()));
  auto config = stored_config();
  // Changing the main PIN leaves the stored decoy entry exactly as it was.
  EXPECT_EQ(config.decoy, setup.config.decoy);
  EXPECT_EQ(config.biometric_target, BiometricTarget::None);
}

TEST_F(PinSetupFlowTest, AnUnreadableSettingsFileStopsBeforeAnyDialog) {
  auto setup = write_pin_setup("1234");
  const std::string before = read_text(unlock_config_path(dir));
  auto c = controller();
  // The file exists but can't be read. Taking that for a missing file would let the set-up write
  // over the stored PIN slots, so the flow stops with an error and the bytes stay the same.
  faults.read_errors["unlock-config.json"] = errno_code(EIO);
  c->flow_slots().files = faults.files();
  EXPECT_EQ(setup_flow(c, setup.main).error(),
            "Could not read unlock settings: " + errno_code(EIO).message());
  EXPECT_TRUE(port->requests().empty());
  EXPECT_EQ(read_text(unlock_config_path(dir)), before);
}

}  // namespace
}  // namespace tarnix::desktop::testing
