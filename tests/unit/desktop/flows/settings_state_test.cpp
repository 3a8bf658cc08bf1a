// The settings window's snapshot, the section it opens on and the readiness
// test of vault switches.
#include "desktop/flows/settings_state.hpp"

#include "core/vault/vault_labels.hpp"
#include "flow_script_port.hpp"
#include "flows_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;

// Checks the state built for the settings window, using controllers whose vault is installed by
// hand. The fixture tests write a PIN setup to the folder, get a controller from session(), change
// its state, its sync settings or the files on disk, and build the settings state again, so each
// change must show without any notification. main_state() unwraps the main-vault variant, while
// the locked and decoy cases look at the result directly. The dialog port and the local unlock
// belong to the fixture, so their counters and keys carry on across the controllers of one test.
class SettingsStateTest : public FlowsTest {
 protected:
  // With decoy set, the setup must have been written with a second PIN, because its decoy vault is
  // dereferenced without a check. The port and the local unlock go into the services before these
  // are moved into the controller.
  std::shared_ptr<Controller> session(const PinSetup& setup, bool decoy = false) {
    auto s = services();
    s.dialogs = port;
    s.local_unlock = local_unlock;
    auto c = new_controller(std::move(s), false);
    c->flow_slots().pin_kdf = &kdf;
    c->flow_slots().files = faults.files();
    const TestVault& v = decoy ? *setup.decoy : setup.main;
    install_vault(*c, VaultInstall{decoy, v.document, v.key, "", std::nullopt});
    return c;
  }
  static MainSettingsState main_state(Controller& c) {
    auto state = build_settings_state(c);
    EXPECT_TRUE(state) << state.error();
    // EXPECT_TRUE does not end the helper, so this check keeps a failed result from being
    // dereferenced and std::get from throwing on the decoy variant. The caller then compares
    // against a default state.
    if (!state || !std::holds_alternative<MainSettingsState>(*state)) return {};
    return std::get<MainSettingsState>(*state);
  }
  static Wire sync_for(const VaultId& id) {
    Wire wire;
    wire.vault_id = id;
    // The blanks and slashes are there to be trimmed: the bucket " notes " must come out as
    // "notes", the prefix "/team/" as "team", and the endpoint without its trailing slash but with
    // a scheme in front.
    wire.config.endpoint = " s3.example.test/ ";
    wire.config.bucket = " notes ";
    wire.config.prefix = "/team/";
    wire.config.notify_url = "wss://relay.test";
    return wire;
  }
  std::shared_ptr<FlowScriptPort> port = std::make_shared<FlowScriptPort>();
};

TEST_F(SettingsStateTest, LockedWhileNoVaultCanBeShown) {
  auto setup = write_pin_setup("1234");
  auto draft = make_flow_controller(true);
  EXPECT_EQ(build_settings_state(*draft).error(), "Vault is locked.");
  const std::vector<std::function<void(ControllerState&)>> locked = {
      [](ControllerState& s) { s.closing = true; },
      [](ControllerState& s) { s.launch_draft = true; },
      [](ControllerState& s) { s.vault_key.reset(); },
      [](ControllerState& s) { s.vault.reset(); },
  };
  for (std::size_t i = 0; i < locked.size(); ++i) {
    SCOPED_TRACE(i);
    // A new controller for each entry, so that one change alone has to produce the error. The
    // state lock taken for the change is a temporary that ends with its statement, before the
    // settings are built.
    auto c = session(setup);
    locked[i](*c->state().lock());
    EXPECT_EQ(build_settings_state(*c).error(), "Vault is locked.");
    EXPECT_EQ(settings_state_json(*c).error(), "Vault is locked.");
  }
}

TEST_F(SettingsStateTest, DecoySessionGetsOnlyItsTwoMembers) {
  auto setup = write_pin_setup("1234", "5678");
  auto c = session(setup, true);
  // The whole text is compared, so a main-vault member that slipped into the decoy state would
  // fail here.
  EXPECT_EQ(*settings_state_json(*c), R"({"mode":"decoy","isMacos":false})");
}

TEST_F(SettingsStateTest, MainSessionMembers) {
  auto setup = write_pin_setup("1234", "5678");
  auto c = session(setup);
  c->set_status("Saved locally");
  auto s = main_state(*c);
  EXPECT_EQ(s.initial_tab, "security");
  // The bytes E2 80 A6 are the UTF-8 form of one ellipsis character, which follows the first eight
  // characters of the id.
  EXPECT_EQ(s.vault_id_short, format_vault_id(setup.main.document.id).substr(0, 8) + "\xE2\x80\xA6");
  EXPECT_EQ(s.fingerprint, vault_fingerprint(setup.main.document, setup.main.key));
  EXPECT_TRUE(s.has_sealed_recovery);  // a new vault keeps its phrase sealed
  EXPECT_TRUE(s.decoy_enabled);
  EXPECT_EQ(s.sync_status_message, "Saved locally");
  EXPECT_FALSE(s.is_s3);
  EXPECT_EQ(s.usage, nullptr);
  EXPECT_EQ(s.instant_sync, nullptr);

  auto document = setup.main.document;
  document.sealed_recovery.reset();
  // The document without its sealed phrase replaces just the one in memory and nothing is written,
  // so the flag has to come from the open vault.
  c->state().lock()->vault = document;
  EXPECT_FALSE(main_state(*c).has_sealed_recovery);
  // The decoy entry without its file is no decoy.
  fs::remove(vault_file_path(dir, true));
  EXPECT_FALSE(main_state(*c).decoy_enabled);
}

TEST_F(SettingsStateTest, SyncMembersOnlyForTheOpenVaultsSettings) {
  auto setup = write_pin_setup("1234");
  auto c = session(setup);
  // The settings are filled in but carry a default id, not that of the open vault, so none of
  // their values may show.
  c->state().lock()->sync_settings = sync_for(VaultId{});
  auto other = main_state(*c);
  EXPECT_FALSE(other.is_s3);
  EXPECT_EQ(other.bucket, "");
  EXPECT_EQ(other.prefix, "");
  EXPECT_EQ(other.endpoint, "");
  EXPECT_EQ(other.usage, nullptr);
  EXPECT_EQ(other.instant_sync, nullptr);

  c->state().lock()->sync_settings = sync_for(setup.main.document.id);
  auto own = main_state(*c);
  EXPECT_TRUE(own.is_s3);
  EXPECT_EQ(own.bucket, "notes");
  EXPECT_EQ(own.prefix, "team");
  EXPECT_EQ(own.endpoint, "https://s3.example.test");
  ASSERT_NE(own.usage, nullptr);
  EXPECT_EQ(own.usage->severity, "none");
  EXPECT_EQ(own.instant_sync, nullptr);  // no builder bound

  std::optional<std::string> asked;
  // The builder returns the same view whatever it is given, and `asked` records the address it
  // received. That must be the notify_url of the stored settings, not the one inside the view.
  c->flow_slots().hooks.build_instant_sync_view = [&](Controller&, const std::optional<std::string>& url) {
    asked = url;
    return std::optional<InstantSyncView>(
        InstantSyncView{true, "", "wss://default.test", std::nullopt, "on"});
  };
  auto with_view = main_state(*c);
  ASSERT_NE(with_view.instant_sync, nullptr);
  EXPECT_EQ(with_view.instant_sync->status_text, "on");
  EXPECT_EQ(asked, "wss://relay.test");
}

TEST_F(SettingsStateTest, BiometricTargetOnlyWithAStoredKey) {
  struct Case {
    bool available;
    BiometricTarget configured;
    bool decoy_file;
    bool key_stored;
    BiometricTarget shown;
  };
  // A target is shown when local unlock is available and the key of that vault is stored; the
  // decoy also needs its file. Rows two and three differ in the key alone and go from Main to
  // None.
  const Case cases[] = {
      {false, BiometricTarget::Main, true, true, BiometricTarget::None},
      {true, BiometricTarget::Main, true, true, BiometricTarget::Main},
      {true, BiometricTarget::Main, true, false, BiometricTarget::None},
      {true, BiometricTarget::Decoy, true, true, BiometricTarget::Decoy},
      {true, BiometricTarget::Decoy, false, true, BiometricTarget::None},
      {true, BiometricTarget::Decoy, true, false, BiometricTarget::None},
      {true, BiometricTarget::None, true, true, BiometricTarget::None},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.available << int(k.configured) << k.decoy_file << k.key_stored);
    auto setup = write_pin_setup("1234", "5678");
    setup.config.biometric_target = k.configured;
    setup.config.mac_allow_password_fallback = true;
    // setup.config is the test's own copy, so it must be written back to count. The decoy file is
    // removed afterwards, which leaves a configuration that still names a decoy.
    write_text(unlock_config_path(dir), *encode_unlock_config(setup.config));
    if (!k.decoy_file) fs::remove(vault_file_path(dir, true));
    local_unlock->available = k.available;
    local_unlock->keys.clear();
    // Both keys are stored together, so the decoy row without a file gives None because of the
    // file and not for want of a key.
    if (k.key_stored) {
      local_unlock->keys[setup.main.document.id] = setup.main.key;
      local_unlock->keys[setup.decoy->document.id] = setup.decoy->key;
    }
    auto c = session(setup);
    auto s = main_state(*c);
    EXPECT_EQ(s.biometric_available, k.available);
    EXPECT_EQ(s.biometric_target, k.shown);
    EXPECT_TRUE(s.mac_allow_password_fallback);
    EXPECT_EQ(s.decoy_enabled, k.decoy_file);
  }
}

TEST_F(SettingsStateTest, AnUnreadableConfigurationReadsFresh) {
  auto setup = write_pin_setup("1234", "5678");
  // The file itself stays sound and names a decoy. That decoy_enabled still reads false shows the
  // state was built from a fresh configuration.
  faults.read_errors["unlock-config.json"] = errno_code(EIO);
  auto c = session(setup);
  auto s = main_state(*c);
  EXPECT_FALSE(s.decoy_enabled);
  EXPECT_EQ(s.biometric_target, BiometricTarget::None);
}

TEST_F(SettingsStateTest, RequestedSectionAndTheWindow) {
  auto setup = write_pin_setup("1234");
  auto draft = make_flow_controller(true);
  request_settings_section(*draft, "sync");
  EXPECT_EQ(*draft->settings_tab().lock(), "security");

  auto c = session(setup);
  // The match is exact and everything else falls back to "security". As "Sync" comes right after
  // "sync", that row also shows that an earlier request does not linger.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"sync", "sync"}, {"Sync", "security"}, {"security", "security"}, {"other", "security"}};
  int opened = 0;
  for (const auto& [asked, stored] : cases) {
    request_settings_section(*c, asked);
    EXPECT_EQ(*c->settings_tab().lock(), stored);
    EXPECT_EQ(port->settings_opened.load(), ++opened);
    EXPECT_EQ(main_state(*c).initial_tab, stored);
  }
  c->state().lock()->closing = true;
  request_settings_section(*c, "sync");
  EXPECT_EQ(port->settings_opened.load(), opened);
}

TEST_F(SettingsStateTest, MainVaultReadiness) {
  auto setup = write_pin_setup("1234", "5678");
  auto c = session(setup);
  EXPECT_TRUE(is_main_vault_ready(*c));
  // Readiness asks for more than the settings state does: a decoy session, a running switch or an
  // open sensitive display also block it.
  const std::vector<std::function<void(ControllerState&)>> blockers = {
      [](ControllerState& s) { s.decoy_active = true; },
      [](ControllerState& s) { s.launch_draft = true; },
      [](ControllerState& s) { s.closing = true; },
      [](ControllerState& s) { s.vault_switch_in_progress = true; },
      [](ControllerState& s) { s.sensitive_display_open = true; },
      [](ControllerState& s) { s.vault_key.reset(); },
      [](ControllerState& s) { s.vault.reset(); },
  };
  for (std::size_t i = 0; i < blockers.size(); ++i) {
    SCOPED_TRACE(i);
    auto blocked = session(setup);
    blockers[i](*blocked->state().lock());
    EXPECT_FALSE(is_main_vault_ready(*blocked));
  }
}

TEST(ShortVaultId, NineCharacters) {
  auto id = *VaultId::parse("ABCDEF01-2345-6789-ABCD-EF0123456789");
  EXPECT_EQ(short_vault_id(id), "abcdef01\xE2\x80\xA6");
}

}  // namespace
}  // namespace tarnix::desktop::testing
