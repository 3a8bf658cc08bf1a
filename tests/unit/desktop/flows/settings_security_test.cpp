// The security commands of the settings window, the decoy vault and the
// decoy dialog's PIN check, with the lock-out on every path that derives.
#include "desktop/flows/settings_security.hpp"

#include "desktop/flows/decoy_vault.hpp"
#include "desktop/flows/pin_attempts.hpp"
#include "flows_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the settings commands on a PIN setup written to the test directory, compares the text each
// one returns, and then reads the stored configuration and vault files back to see what changed.
// The helper here tells whether a PIN opens a slot for a given role and vault id, so a PIN change
// is proved by opening the slot and not by the answer alone. Refusals are checked for what they
// leave untouched as well as for their wording. The later tests also watch the number of key
// derivations and the failed attempts held by the controller's limiter.
bool opens(const PinSlot& slot, PinRole role, const VaultId& id, std::string_view pin, const PinKdf& kdf) {
  return open_pin_slot(role, id, slot, pin, kdf).has_value();
}

// Goes through the commands twice, first on a controller that reports its vault as locked and then
// in the decoy session. Managing the decoy and the biometric settings is refused with the same
// words in both, so the answer does not tell the two situations apart.
TEST_F(FlowsTest, LockRulesOfEveryCommand) {
  auto setup = write_pin_setup("1234", "5678");
  const std::string before = read_text(unlock_config_path(dir));
  for (bool draft : {true, false}) {
    SCOPED_TRACE(draft);
    auto c = draft ? make_flow_controller(true) : open_session(setup, true);
    // Checked in the first pass only, because a decoy session may change its own PIN, as
    // ChangePinInTheDecoySessionChangesOnlyTheDecoyPin shows.
    if (draft) {
      EXPECT_EQ(text(run(settings_change_pin(c, "1234", "4321"))), "Vault is locked.");
    }
    EXPECT_EQ(text(run(settings_change_decoy_pin(c, "4321"))), "Decoy management is unavailable.");
    EXPECT_EQ(text(run(settings_enable_decoy(c, "4321"))), "Decoy management is unavailable.");
    EXPECT_EQ(text(run(settings_delete_decoy(c))), "Decoy management is unavailable.");
    EXPECT_EQ(text(run(settings_set_biometric(c, BiometricTarget::None, false))),
              "Biometric settings are unavailable.");
  }
  // The refused commands must leave the configuration byte for byte as it was, and the refused
  // deletion must leave the decoy file in place.
  EXPECT_EQ(read_text(unlock_config_path(dir)), before);
  EXPECT_TRUE(fs::exists(vault_file_path(dir, true)));
}

TEST_F(FlowsTest, ChangePinInTheMainSession) {
  auto setup = write_pin_setup("1234", "5678");
  auto c = open_session(setup);
  // Each row breaks a single rule: a wrong current PIN, a new PIN equal to the decoy's, and a new
  // PIN with a letter in it.
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"0000", "4321", "Current PIN is incorrect."},
      {"1234", "5678", "Main PIN must be different from your decoy PIN."},
      {"1234", "12a4", "PIN must be 4 to 16 digits (0-9)."},
  };
  const std::string before = read_text(unlock_config_path(dir));
  for (const auto& [current, next, expected] : refused) {
    EXPECT_EQ(text(run(settings_change_pin(c, current, next))), expected);
  }
  EXPECT_EQ(read_text(unlock_config_path(dir)), before);
  // The blanks around the new PIN are dropped before it is used: the slot opens below with plain
  // 4321.
  ASSERT_EQ(text(run(settings_change_pin(c, "1234", " 4321 "))), "ok");
  EXPECT_EQ(ui->statuses().back(), "PIN updated");
  auto config = stored_config();
  EXPECT_TRUE(opens(*config.main.pin_slot, PinRole::Main, config.main.vault_id, "4321", kdf));
  // Changing the main PIN must not touch the decoy entry.
  EXPECT_EQ(config.decoy, setup.config.decoy);
  // The same PIN again is allowed and gets a fresh salt.
  ASSERT_EQ(text(run(settings_change_pin(c, "4321", "4321"))), "ok");
  EXPECT_NE(stored_config().main.pin_slot->salt, config.main.pin_slot->salt);
}

TEST_F(FlowsTest, ChangePinWithoutAMainSlot) {
  auto setup = write_pin_setup("1234");
  auto config = setup.config;
  // The stored file keeps the main vault's entry but loses its slot, so there is nothing to check
  // the current PIN against. The command has to say so and not report a wrong PIN.
  config.main.pin_slot.reset();
  write_text(unlock_config_path(dir), *encode_unlock_config(config));
  auto c = open_session(setup);
  EXPECT_EQ(text(run(settings_change_pin(c, "1234", "4321"))), "Main PIN is not configured.");
}

TEST_F(FlowsTest, ChangePinInTheDecoySessionChangesOnlyTheDecoyPin) {
  auto setup = write_pin_setup("1234", "5678");
  auto c = open_session(setup, true);
  // In this session the clash with the main PIN gets a vague answer, while the main session names
  // the other PIN openly. Naming it here would give away that another vault exists.
  EXPECT_EQ(text(run(settings_change_pin(c, "5678", "1234"))), "Please choose a different PIN.");
  // The main PIN does not count as the current one here; only the decoy's own PIN does.
  EXPECT_EQ(text(run(settings_change_pin(c, "1234", "9999"))), "Current PIN is incorrect.");
  ASSERT_EQ(text(run(settings_change_pin(c, "5678", "9999"))), "ok");
  auto config = stored_config();
  EXPECT_EQ(config.main, setup.config.main);
  // The wrapped copy of the decoy key stays the same, so the main session can still reach the
  // decoy vault after its PIN has changed.
  EXPECT_EQ(config.decoy->admin_wrapped_key, setup.config.decoy->admin_wrapped_key);
  EXPECT_TRUE(opens(config.decoy->pin_slot, PinRole::Decoy, config.decoy->vault_id, "9999", kdf));
}

TEST_F(FlowsTest, ChangeDecoyPinNeedsNoOldPin) {
  auto setup = write_pin_setup("1234", "5678");
  auto c = open_session(setup);
  EXPECT_EQ(text(run(settings_change_decoy_pin(c, "1234"))),
            "Decoy PIN must be different from your main PIN.");
  ASSERT_EQ(text(run(settings_change_decoy_pin(c, "2468"))), "ok");
  EXPECT_EQ(ui->statuses().back(), "Decoy PIN updated");
  auto config = stored_config();
  EXPECT_TRUE(opens(config.decoy->pin_slot, PinRole::Decoy, config.decoy->vault_id, "2468", kdf));
  // The slot is replaced, not joined by a second one: the new PIN opens it and the old one no
  // longer does.
  EXPECT_FALSE(opens(config.decoy->pin_slot, PinRole::Decoy, config.decoy->vault_id, "5678", kdf));

  // Writes a setup without a decoy over the first one, and a second controller is opened on it.
  auto plain = write_pin_setup("1234");
  auto c2 = open_session(plain);
  EXPECT_EQ(text(run(settings_change_decoy_pin(c2, "2468"))), "Decoy vault is not enabled.");
}

TEST_F(FlowsTest, EnableDecoy) {
  auto setup = write_pin_setup("1234");
  auto c = open_session(setup);
  EXPECT_EQ(text(run(settings_enable_decoy(c, "1234"))), "Decoy PIN must be different from your main PIN.");
  EXPECT_EQ(text(run(settings_enable_decoy(c, "123"))), "PIN must be 4 to 16 digits (0-9).");
  // Both refusals come before a vault file is created.
  EXPECT_FALSE(fs::exists(vault_file_path(dir, true)));
  ASSERT_EQ(text(run(settings_enable_decoy(c, "5678"))), "ok");
  EXPECT_EQ(ui->statuses().back(), "Decoy vault enabled");
  auto config = stored_config();
  ASSERT_TRUE(config.decoy);
  auto decoy = read_vault_file(vault_file_path(dir, true));
  ASSERT_TRUE(decoy);
  EXPECT_EQ(decoy->id, config.decoy->vault_id);
  // The decoy is a vault of its own, with an id that differs from the main one and agrees between
  // file and configuration.
  EXPECT_NE(decoy->id, setup.main.document.id);
  auto key = unwrap_decoy_admin_key(setup.main.document.id, setup.main.key, decoy->id,
                                    config.decoy->admin_wrapped_key);
  ASSERT_TRUE(key);
  // There are two ways to the decoy key, the copy wrapped for the main vault and the slot opened
  // by the decoy PIN. Both must give the same key, or one of the two sessions could not read the
  // file.
  EXPECT_EQ(*open_pin_slot(PinRole::Decoy, decoy->id, config.decoy->pin_slot, "5678", kdf), *key);
  auto state = read_file_state(vault_file_path(dir, true), *key);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->notes.size(), 1u);

  // The entry and its file are both present, which is what makes the command refuse.
  EXPECT_EQ(text(run(settings_enable_decoy(c, "2468"))), "Decoy vault is already enabled.");
  // An entry whose file is gone is replaced by a new decoy vault.
  fs::remove(vault_file_path(dir, true));
  ASSERT_EQ(text(run(settings_enable_decoy(c, "2468"))), "ok");
  // A new id shows that a fresh vault was made and the old entry was not reused.
  EXPECT_NE(stored_config().decoy->vault_id, config.decoy->vault_id);
  // A decoy file that cannot be looked at is not taken for a missing one.
  faults.status_errors["notebook-aux.tarnixvault"] = errno_code(EACCES);
  c->flow_slots().files = faults.files();
  // The file really is gone, yet its status query reports EACCES. If the command took that error
  // for absence it would create a vault here; the last check shows that it wrote none.
  fs::remove(vault_file_path(dir, true));
  EXPECT_EQ(text(run(settings_enable_decoy(c, "1357"))),
            "Could not read vault: " + errno_code(EACCES).message());
  EXPECT_FALSE(fs::exists(vault_file_path(dir, true)));
}

// The decoy vault starts with one welcome note, written on this device now.
TEST_F(FlowsTest, DecoyWelcomeNoteCarriesTheDeviceNameAndCreationTime) {
  // Supplies a fixed device name; the other two answers are left at their defaults.
  struct NamedDevice final : platform::SystemInfo {
    std::expected<std::filesystem::path, platform::PlatformError> get_data_dir() override { return {}; }
    std::string get_device_name() override { return "Desk PC"; }
    platform::DateLocaleConfig get_date_locale() override { return {}; }
  };
  auto setup = write_pin_setup("1234");
  const std::int64_t created = 1'712'345'678'901;
  clock->set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(created)));
  // The controller is assembled by hand so that its services can carry NamedDevice. The key
  // derivation and the file functions therefore have to be put into its slots here as well.
  auto s = services();
  s.local_unlock = local_unlock;
  s.system_info = std::make_shared<NamedDevice>();
  auto c = new_controller(std::move(s), false);
  c->flow_slots().pin_kdf = &kdf;
  c->flow_slots().files = faults.files();
  install_vault(*c, VaultInstall{false, setup.main.document, setup.main.key, "", std::nullopt});

  ASSERT_EQ(text(run(settings_enable_decoy(c, "5678"))), "ok");
  auto config = stored_config();
  ASSERT_TRUE(config.decoy);
  // The command returns only a text, so the test obtains the decoy key through the main vault's
  // key in order to read the new file.
  auto key = unwrap_decoy_admin_key(setup.main.document.id, setup.main.key, config.decoy->vault_id,
                                    config.decoy->admin_wrapped_key);
  ASSERT_TRUE(key);
  auto state = read_file_state(vault_file_path(dir, true), *key);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->notes.size(), 1u);
  const Note& welcome = state->notes[0];
  EXPECT_EQ(welcome.title, "Welcome to Tarnixleaf");
  EXPECT_EQ(welcome.device, std::optional<std::string>("Desk PC"));
  // Both times must match the wall clock to the millisecond: a value cut to whole seconds,
  // 1'712'345'678'000, would fail.
  EXPECT_EQ(welcome.created, created);
  EXPECT_EQ(welcome.updated, created);
}

TEST_F(FlowsTest, DeleteDecoy) {
  auto setup = write_pin_setup("1234", "5678");
  auto config = setup.config;
  // Biometric unlock points at the decoy and its key is enrolled, so deletion has three things to
  // clear: the enrolled key, the file and the configuration entry.
  config.biometric_target = BiometricTarget::Decoy;
  write_text(unlock_config_path(dir), *encode_unlock_config(config));
  local_unlock->keys[setup.decoy->document.id] = setup.decoy->key;
  auto c = open_session(setup);

  faults.remove_errors["notebook-aux.tarnixvault"] = errno_code(EACCES);
  c->flow_slots().files = faults.files();
  EXPECT_EQ(text(run(settings_delete_decoy(c))),
            "Could not delete decoy vault file: " + errno_code(EACCES).message());
  // With the file removal failing, the configuration is unchanged but the enrolled key is already
  // gone. The entry is thus dropped only after the file, and the command can simply be run again,
  // as happens next.
  EXPECT_EQ(stored_config(), config);
  EXPECT_TRUE(local_unlock->keys.empty());

  faults.remove_errors.clear();
  // The changed fault table is handed to the controller again before the retry.
  c->flow_slots().files = faults.files();
  ASSERT_EQ(text(run(settings_delete_decoy(c))), "ok");
  EXPECT_EQ(ui->statuses().back(), "Decoy vault deleted");
  EXPECT_FALSE(fs::exists(vault_file_path(dir, true)));
  EXPECT_FALSE(stored_config().decoy);
  // The biometric target is reset along with the entry, since it would otherwise name a vault that
  // no longer exists.
  EXPECT_EQ(stored_config().biometric_target, BiometricTarget::None);
  // Without a decoy: a stray file is removed all the same.
  write_text(vault_file_path(dir, true), "stray");
  ASSERT_EQ(text(run(settings_delete_decoy(c))), "ok");
  EXPECT_FALSE(fs::exists(vault_file_path(dir, true)));
}

TEST_F(FlowsTest, SetBiometric) {
  auto setup = write_pin_setup("1234");
  auto c = open_session(setup);
  local_unlock->keys[setup.main.document.id] = setup.main.key;
  local_unlock->available = false;
  EXPECT_EQ(text(run(settings_set_biometric(c, BiometricTarget::Main, false))),
            "Biometric unlock is unavailable on this device.");
  // A refused request to turn biometrics on leaves the enrolled key where it was.
  EXPECT_EQ(local_unlock->keys.size(), 1u);
  // Turning biometrics off works even while the device reports them unavailable, so an enrolled
  // key can still be removed. The last argument ends up as the password fallback setting.
  ASSERT_EQ(text(run(settings_set_biometric(c, BiometricTarget::None, true))), "ok");
  EXPECT_TRUE(local_unlock->keys.empty());
  EXPECT_TRUE(stored_config().mac_allow_password_fallback);

  local_unlock->available = true;
  local_unlock->keys[setup.main.document.id] = setup.main.key;
  local_unlock->calls.clear();
  EXPECT_EQ(text(run(settings_set_biometric(c, BiometricTarget::Decoy, false))),
            "Enable the decoy vault before targeting biometrics at it.");
  // The call log was cleared just before, so an empty log shows that the missing decoy is noticed
  // before the local unlock service is used at all.
  EXPECT_TRUE(local_unlock->calls.empty());
  ASSERT_EQ(text(run(settings_set_biometric(c, BiometricTarget::Main, false))), "ok");
  EXPECT_EQ(stored_config().biometric_target, BiometricTarget::Main);
  local_unlock->enroll_error = platform::PlatformError::canceled();
  EXPECT_EQ(text(run(settings_set_biometric(c, BiometricTarget::Main, true))),
            platform::display_platform_error(platform::PlatformError::canceled()));
  // A failed enrolment does not fall back to the earlier one: the target was Main a moment ago,
  // and now both the stored target and the key are gone.
  EXPECT_EQ(stored_config().biometric_target, BiometricTarget::None);
  EXPECT_TRUE(local_unlock->keys.empty());
}

TEST_F(FlowsTest, DamagedConfigIsKeptWhenThePinChanges) {
  auto setup = write_pin_setup("1234", "5678");
  const std::string good = read_text(unlock_config_path(dir));
  auto c = open_session(setup);
  // Cutting three characters off the end leaves a file that can no longer be read as a
  // configuration.
  write_text(unlock_config_path(dir), good.substr(0, good.size() - 3));
  // The fresh configuration has no main slot to check the current PIN against.
  EXPECT_EQ(text(run(settings_change_pin(c, "1234", "4321"))), "Main PIN is not configured.");
  ASSERT_EQ(text(run(settings_set_biometric(c, BiometricTarget::None, false))), "ok");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no set order. After sorting, the kept copy comes last, because its
  // name is unlock-config.json with a suffix.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 4u);
  EXPECT_TRUE(names[3].starts_with("unlock-config.json.unreadable-"));
  // The copy holds the damaged bytes exactly as they were, so nothing in them is lost when a new
  // configuration is written.
  EXPECT_EQ(read_text(dir / names[3]), good.substr(0, good.size() - 3));
}

// Every path that tries a typed PIN against a slot honours the lock-out
// before deriving, and counts the tries that fail.
TEST_F(FlowsTest, LockOutOnEveryPinPath) {
  auto setup = write_pin_setup("1234", "5678");
  enum class Session { none, main, decoy };
  struct Path {
    std::string name;
    Session session;
    std::function<std::string(std::shared_ptr<Controller>)> call;
    bool counts;  // the call counts one failed attempt
  };
  const auto enable = [&](std::string pin) {
    // The inner lambda takes the PIN by value because it runs from the table long after the outer
    // call and its parameter have ended.
    return [&, pin](auto c) {
      fs::remove(vault_file_path(dir, true));  // the entry alone does not stop a new decoy vault
      return text(run(settings_enable_decoy(c, pin)));
    };
  };
  // In the main session a try counts when the current PIN is wrong or when the proposed decoy PIN
  // turns out to be the main one. An acceptable PIN costs nothing there, but without that session
  // it counts too.
  const std::vector<Path> paths = {
      {"validate an acceptable decoy pin", Session::main,
       [&](auto c) { return text(run(dialog_validate_pin_setup(c, "2468"))); }, false},
      {"validate the main pin as decoy pin", Session::main,
       [&](auto c) { return text(run(dialog_validate_pin_setup(c, "1234"))); }, true},
      // Without an unlocked main session the answer could serve a guesser.
      {"validate an acceptable decoy pin, vault locked", Session::none,
       [&](auto c) { return text(run(dialog_validate_pin_setup(c, "2468"))); }, true},
      {"validate an acceptable decoy pin, decoy session", Session::decoy,
       [&](auto c) { return text(run(dialog_validate_pin_setup(c, "2468"))); }, true},
      {"change pin, wrong current", Session::main,
       [&](auto c) { return text(run(settings_change_pin(c, "0000", "2468"))); }, true},
      {"change pin, right current", Session::main,
       [&](auto c) { return text(run(settings_change_pin(c, "1234", "1234"))); }, false},
      {"change pin in the decoy session", Session::decoy,
       [&](auto c) { return text(run(settings_change_pin(c, "0000", "2468"))); }, true},
      {"change decoy pin to the main pin", Session::main,
       [&](auto c) { return text(run(settings_change_decoy_pin(c, "1234"))); }, true},
      {"change decoy pin to an acceptable pin", Session::main,
       [&](auto c) { return text(run(settings_change_decoy_pin(c, "2468"))); }, false},
      {"enable decoy with the main pin", Session::main, enable("1234"), true},
      {"enable decoy with an acceptable pin", Session::main, enable("2468"), false},
  };
  const std::string locked = "Too many incorrect attempts. Try again in 1s.";
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    // Each path gets its own controller, so no attempts carry over from the path before.
    auto c = path.session == Session::none ? make_flow_controller(false)
                                           : open_session(setup, path.session == Session::decoy);
    c->state().lock()->unlock_config = setup.config;
    *c->flow_slots().pin_attempts.lock() = PinAttemptLimiter{5, clock->steady_now() + 1s};
    int before = kdf.count();
    EXPECT_EQ(path.call(c), locked);
    // While the wait runs, the path must answer without a single derivation and leave the count at
    // five. Otherwise a blocked caller could still have PINs worked on.
    EXPECT_EQ(kdf.count(), before);
    EXPECT_EQ(failures(*c), 5u);

    *c->flow_slots().pin_attempts.lock() = PinAttemptLimiter{4, std::nullopt};
    before = kdf.count();
    EXPECT_NE(path.call(c), locked);
    // Here a derivation must happen, which shows that the path really tries the PIN and that the
    // zero above was due to the lock-out.
    EXPECT_GT(kdf.count(), before);
    // Starting from four failures, a counted path ends at five and the others stay at four. Even
    // the right current PIN does not set the count back to zero.
    EXPECT_EQ(failures(*c), path.counts ? 5u : 4u);
    // Some paths change a PIN or the decoy entry, so the stored configuration is put back for the
    // next one, which again expects 1234 and 5678.
    write_text(unlock_config_path(dir), *encode_unlock_config(setup.config));
  }
}

// Choosing a decoy PIN in the settings window: acceptable PINs, however many,
// never lead to the lock-out; the main PIN offered again and again does.
TEST_F(FlowsTest, AcceptableDecoyPinsNeverLockOut) {
  auto setup = write_pin_setup("1234", "5678");
  auto c = open_session(setup);
  // Seven rounds of two calls make fourteen accepted tries, well above the five failures that
  // start a wait. From the second round on, the decoy PIN is set to the value it already has,
  // which is allowed.
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(run(dialog_validate_pin_setup(c, "2468"))), "ok");
    EXPECT_EQ(text(run(settings_change_decoy_pin(c, "2468"))), "ok");
  }
  EXPECT_EQ(failures(*c), 0u);
  // The fifth refusal still gives its own reason; the wait shows from the next call on, and there
  // it stops even an acceptable PIN.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(text(run(settings_change_decoy_pin(c, "1234"))),
              "Decoy PIN must be different from your main PIN.");
  }
  EXPECT_EQ(text(run(dialog_validate_pin_setup(c, "2468"))), "Too many incorrect attempts. Try again in 1s.");
}

TEST_F(FlowsTest, ValidateDecoyPinSetup) {
  auto c = make_flow_controller();
  // The format is checked even when there is no main PIN to compare with.
  EXPECT_EQ(text(run(dialog_validate_pin_setup(c, "12a4"))), "PIN must be 4 to 16 digits (0-9).");
  // No copy and no readable main vault: nothing to compare with.
  EXPECT_EQ(text(run(dialog_validate_pin_setup(c, "1234"))), "ok");
  auto setup = write_pin_setup("1234");
  // The same controller now refuses the PIN it accepted a moment ago, because a setup with that
  // main PIN has been written since. The earlier answer was not remembered.
  EXPECT_EQ(text(run(dialog_validate_pin_setup(c, "1234"))),
            "Decoy PIN must be different from your main PIN.");
  EXPECT_EQ(text(run(dialog_validate_pin_setup(c, "5678"))), "ok");
}

}  // namespace
}  // namespace tarnix::desktop::testing
