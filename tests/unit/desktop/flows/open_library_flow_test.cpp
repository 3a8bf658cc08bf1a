// The open-library flow against a scripted dialog port, a temp data folder
// and file-access faults: set-up choice, existing vault, login loop, the
// legacy upgrade and an interrupted vault exchange.
#include "desktop/flows/open_library_flow.hpp"

#include "core/vault/vault.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/interrupted_exchange.hpp"
#include "desktop/flows/unlocked_vault.hpp"
#include "flow_script_port.hpp"
#include "flows_fixture.hpp"
#include "platform/base/paths.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;

// Drives the open-library flow from its entry to each way out: set-up choice, login loop,
// recovery, local unlock, upgrade to a PIN and repair of an interrupted exchange. Helpers put a
// vault and its unlock configuration on disk, the test queues dialog answers, and run() takes the
// flow to its end. Checks then read the outcome, the requests the port recorded and the files
// left. Hooks on the port change the slot or the disk while a dialog is open, which imitates
// events that arrive between question and answer. Several tests reuse one data folder for a series
// of cases, so their order counts.
struct PhraseVault {
  NotebookVault document;
  VaultKey key;
  std::string phrase;
};

// Encrypts the text under a fresh key and also gets a recovery phrase for it, so the result can be
// opened by key or by phrase. Without a path nothing is written and the vault exists in memory
// alone, as when a test needs a foreign document.
PhraseVault phrase_vault(std::string_view plain, const std::optional<fs::path>& path = {}) {
  auto key = new_vault_key();
  auto created = create_vault_with_new_phrase(bytes_of(plain), key);
  EXPECT_TRUE(created);
  if (path) write_text(*path, *encode_vault_document(created->vault));
  return PhraseVault{created->vault, key, std::string(created->phrase.view())};
}

class OpenLibraryFlowTest : public FlowsTest {
 protected:
  // The controller keeps the port it is given here. After replacing the port, build a new
  // controller before opening.
  std::shared_ptr<Controller> controller() {
    auto c = dialog_flow_controller(port);
    c->flow_slots().files = faults.files();
    return c;
  }
  // With the default argument the import and join choices have no branch bound to them.
  UnlockOutcome open(const std::shared_ptr<Controller>& c, LibrarySetupBranches branches = {}) {
    return run(run_open_library_flow(c, std::move(branches)));
  }
  static std::string outcome_text(const UnlockOutcome& outcome) {
    if (!outcome) return outcome.error();
    return *outcome ? "opened" : "nothing";
  }
  std::vector<std::string> data_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Reads the current port, so the list covers the dialogs asked since the port was last replaced.
  std::vector<NoticeDialog> notices() {
    std::vector<NoticeDialog> out;
    for (const auto& r : port->requests())
      if (const auto* n = std::get_if<NoticeDialog>(&r)) out.push_back(*n);
    return out;
  }
  std::vector<LoginDialog> logins() {
    std::vector<LoginDialog> out;
    for (const auto& r : port->requests())
      if (const auto* n = std::get_if<LoginDialog>(&r)) out.push_back(*n);
    return out;
  }
  // A main vault with a known phrase and a config whose main PIN is `pin`.
  PhraseVault main_with_pin(std::string_view pin, std::string_view plain = "") {
    // Vault and configuration must carry the same id: a configuration for another vault counts as
    // none and would send the flow to the recovery phrase instead of the login dialog.
    auto v = phrase_vault(plain, vault_file_path(dir, false));
    auto config = initial_unlock_config(v.document.id);
    // The slot is made for the main role and this vault id, and the PIN then gives access to the
    // vault key. Opening it takes the same role and id again.
    config.main.pin_slot = *create_pin_slot(PinRole::Main, v.document.id, v.key, pin, system_random(), kdf);
    write_text(unlock_config_path(dir), *encode_unlock_config(config));
    return v;
  }
  // Reads the stored configuration, applies the change and writes the whole file back, so a
  // configuration must already exist and fields the change leaves alone survive.
  void set_config(const std::function<void(UnlockConfig&)>& change) {
    auto config = stored_config();
    change(config);
    write_text(unlock_config_path(dir), *encode_unlock_config(config));
  }

  std::shared_ptr<FlowScriptPort> port = std::make_shared<FlowScriptPort>();
};

TEST_F(OpenLibraryFlowTest, SetupAnswersThatOpenNothingWriteNothing) {
  struct Case {
    bool legacy_notes;
    DialogResponse answer;
  };
  // Two rows are less obvious. A typed text "create" is not the choice "create" and starts no
  // set-up. With old notes present, import and join open nothing even though their branches are
  // bound.
  const Case cases[] = {
      {false, DialogCancelled{}},   {false, choice("cancel")}, {false, choice("import_vault")},
      {false, choice("join_sync")}, {false, typed("create")},  {true, choice("import_vault")},
      {true, choice("join_sync")},  {true, DialogCancelled{}},
  };
  for (const auto& row : cases) {
    // Each row starts from an empty folder so that the file list at the end speaks for this row
    // alone.
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (row.legacy_notes) write_text(platform::notes_json_path(dir), "[\"<p>a</p>\"]");
    port = std::make_shared<FlowScriptPort>();
    port->expect<SetupVaultDialog>(row.answer);
    auto c = controller();
    int branch_calls = 0;
    LibrarySetupBranches branches;
    // Branches are bound just for the rows with old notes, where the flow must refuse to run them.
    // In the other rows they stay unbound, and choosing one must end quietly rather than call an
    // empty function.
    if (row.legacy_notes) {
      branches.import_vault =
          branches.join_sync = [&](std::shared_ptr<Controller>) -> boost::asio::awaitable<UnlockOutcome> {
        // Either branch raises the same counter, so zero below means that neither ran.
        ++branch_calls;
        co_return std::nullopt;
      };
    }
    EXPECT_EQ(outcome_text(open(c, branches)), "nothing");
    EXPECT_EQ(branch_calls, 0);
    EXPECT_EQ(std::get<SetupVaultDialog>(port->requests().at(0)).has_legacy_notes, row.legacy_notes);
    EXPECT_EQ(data_files(),
              row.legacy_notes ? std::vector<std::string>{"notes.json"} : std::vector<std::string>{});
  }
}

TEST_F(OpenLibraryFlowTest, ImportAndJoinChoicesRunTheBoundBranches) {
  for (std::string action : {"import_vault", "join_sync"}) {
    port = std::make_shared<FlowScriptPort>();
    port->expect<SetupVaultDialog>(choice(action));
    auto c = controller();
    std::vector<std::string> called;
    auto made = make_vault("");
    LibrarySetupBranches branches;
    // The branches capture local variables by reference, which holds because open() returns after
    // the flow has finished.
    branches.import_vault = [&](std::shared_ptr<Controller>) -> boost::asio::awaitable<UnlockOutcome> {
      called.push_back("import");
      co_return UnlockedVault{SecureBytes(), made.document, made.key, false};
    };
    branches.join_sync = [&](std::shared_ptr<Controller>) -> boost::asio::awaitable<UnlockOutcome> {
      called.push_back("join");
      // The branch's error must come back word for word, without a prefix from the flow.
      co_return std::unexpected(std::string("join failed"));
    };
    auto outcome = open(c, branches);
    if (action == "import_vault") {
      EXPECT_EQ(outcome_text(outcome), "opened");
      EXPECT_EQ(called, std::vector<std::string>{"import"});
    } else {
      EXPECT_EQ(outcome_text(outcome), "join failed");
      EXPECT_EQ(called, std::vector<std::string>{"join"});
    }
  }
}

// If an unreadable file were taken for a missing one, the flow would offer set-up to somebody who
// already has a vault or old notes. Each of these errors must therefore end the flow before the
// first dialog.
TEST_F(OpenLibraryFlowTest, OnlyNotFoundMeansNoVault) {
  struct Case {
    std::string file;
    std::error_code error;
    std::string expected;
  };
  const Case cases[] = {
      {"notebook.tarnixvault", errno_code(EACCES), "Could not read vault: "},
      {"notebook.tarnixvault", errno_code(EIO), "Could not read vault: "},
      {"notebook.restoring.tarnixvault", errno_code(EIO), "Could not read vault: "},
      {"notes.json", errno_code(EACCES), "Could not read existing notes: "},
  };
  for (const auto& row : cases) {
    // Assigning the map replaces the fault of the previous row, so one file fails at a time.
    faults.status_errors = {{row.file, row.error}};
    port = std::make_shared<FlowScriptPort>();
    auto c = controller();
    auto outcome = open(c);
    ASSERT_FALSE(outcome) << row.file;
    // The prefix names the file's role and the system's error text follows. The temporary exchange
    // file is reported as a vault as well.
    EXPECT_EQ(outcome.error(), row.expected + io_error_text(row.error));
    EXPECT_TRUE(port->requests().empty());
    EXPECT_EQ(data_files(), std::vector<std::string>{});
  }
}

TEST_F(OpenLibraryFlowTest, ExistingVaultReadFailures) {
  write_text(vault_file_path(dir, false), "{not a vault");
  auto c = controller();
  EXPECT_EQ(outcome_text(open(c)),
            "Could not read vault: " + core_error_text(CoreError(CoreErrorKind::NotAVaultFile)));

  // Overwrites the broken vault with a valid one, so the second run gets past the vault and fails
  // on the configuration.
  main_with_pin("1234");
  faults.read_errors = {{"unlock-config.json", errno_code(EIO)}};
  auto c2 = controller();
  auto outcome = open(c2);
  ASSERT_FALSE(outcome);
  // A configuration that cannot be read is an error and is not treated as absent, which would have
  // led to the upgrade by recovery phrase.
  EXPECT_EQ(outcome.error().rfind("Could not read unlock settings: ", 0), 0u) << outcome.error();
  // Both runs used this port, so neither of them asked anything.
  EXPECT_TRUE(port->requests().empty());
}

// The answer "pin_verified" carries no vault. The flow takes the vault from the hand-over slot,
// and if the slot is empty it shows the login dialog again instead of trusting the answer.
TEST_F(OpenLibraryFlowTest, PinVerifiedTakesTheHandedOverVault) {
  auto v = main_with_pin("1234", "[\"x\"]");
  auto c = controller();
  int login_count = 0;
  port->on_request = [&](const DialogRequest& r) {
    // The second login dialog: the page's PIN check succeeded meanwhile.
    if (std::holds_alternative<LoginDialog>(r) && ++login_count == 2) {
      // The payload is decrypted here because the slot must hold a complete unlocked vault, as the
      // flow returns it without asking for anything more.
      auto payload = open_vault_payload(v.document, v.key);
      put_prompt_slot(*c, UnlockedVault{std::move(*payload), v.document, v.key, false});
    }
  };
  port->expect<LoginDialog>(choice("pin_verified"));  // slot still empty: asked again
  port->expect<LoginDialog>(choice("pin_verified"));
  auto outcome = open(c);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->vault.id, v.document.id);
  EXPECT_EQ(logins().size(), 2u);
  EXPECT_FALSE(logins()[0].biometric_available);
  EXPECT_FALSE(logins()[0].is_macos);
  // Taking the vault empties the slot, so no second copy of the key stays behind in the
  // controller.
  EXPECT_FALSE(*c->flow_slots().pin_unlock_result.lock());
}

// A PIN check may succeed just as the user closes the dialog. The hook fills the slot while the
// dialog is open, and an answer that ends the loop must drop that vault instead of opening it or
// leaving it for a later login. A typed text is not a known choice and ends the loop too.
TEST_F(OpenLibraryFlowTest, LoginAnswersThatEndTheLoopLeaveTheSlotEmpty) {
  auto v = main_with_pin("1234");
  for (DialogResponse answer : {DialogResponse(DialogCancelled{}), choice("cancel"), typed("1234")}) {
    auto c = controller();
    port = std::make_shared<FlowScriptPort>();
    c = controller();
    port->on_request = [&](const DialogRequest&) {
      put_prompt_slot(*c, UnlockedVault{SecureBytes(), v.document, v.key, false});
    };
    port->expect<LoginDialog>(answer);
    EXPECT_EQ(outcome_text(open(c)), "nothing");
    EXPECT_FALSE(*c->flow_slots().pin_unlock_result.lock());
  }
}

TEST_F(OpenLibraryFlowTest, RecoveryFromTheLoginDialogResetsTheLimiter) {
  auto v = main_with_pin("1234", "[\"x\"]");
  auto c = controller();
  {
    // The inner scope releases the limiter's lock before the flow runs, since the flow has to lock
    // it itself.
    auto limiter = c->flow_slots().pin_attempts.lock();
    limiter->failures = 5;
    // Five failures and a 30 second wait are in force, yet the recovery phrase is accepted at
    // once: the limiter holds back PIN attempts and not the phrase.
    limiter->lock_until = clock->steady_now() + std::chrono::seconds(30);
  }
  port->expect<LoginDialog>(choice("recovery"));
  port->expect<RecoveryEntryDialog>(DialogCancelled{});  // back to the login dialog
  port->expect<LoginDialog>(choice("recovery"));
  // The spaces around the phrase check that typed input is tolerated with stray blanks.
  port->expect<RecoveryEntryDialog>(typed("  " + v.phrase + " "));
  auto outcome = open(c);
  ASSERT_TRUE(outcome && *outcome) << outcome_text(outcome);
  EXPECT_EQ(std::string((*outcome)->payload.begin(), (*outcome)->payload.end()), "[\"x\"]");
  EXPECT_FALSE((*outcome)->is_decoy);
  auto limiter = c->flow_slots().pin_attempts.lock();
  // A successful recovery clears both the count and the wait, so the next PIN attempt starts
  // afresh.
  EXPECT_EQ(limiter->failures, 0u);
  EXPECT_FALSE(limiter->lock_until);
  // Request 0 is the first login dialog and request 1 the recovery entry that was cancelled.
  auto entry = std::get<RecoveryEntryDialog>(port->requests()[1]);
  EXPECT_EQ(entry.title, "Unlock with your recovery phrase");
  EXPECT_EQ(entry.action_title, "Unlock");
  EXPECT_FALSE(entry.verify_only);
  // The recovery session lives as long as its dialog and must be gone afterwards.
  EXPECT_FALSE(*c->flow_slots().recovery_session.lock());
}

TEST_F(OpenLibraryFlowTest, LocalUnlockOfferAndItsNotices) {
  auto v = main_with_pin("1234", "[\"x\"]");
  set_config([](UnlockConfig& config) { config.biometric_target = BiometricTarget::Main; });
  // The fake store keeps keys by vault id. The cases below change this entry, the vault file or
  // the availability, and each sets what it needs before it runs.
  local_unlock->keys[v.document.id] = v.key;

  {  // released, matching: opened
    auto c = controller();
    port->expect<LoginDialog>(choice("biometric"));
    auto outcome = open(c);
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_TRUE(logins()[0].biometric_available);
  }
  {  // the stored key is of another vault: notice, then the login dialog again
    // The key sits under the right id but belongs to another vault, so the release succeeds and
    // the decryption fails. That must lead back to the login dialog and not end the flow.
    local_unlock->keys[v.document.id] = new_vault_key();
    port = std::make_shared<FlowScriptPort>();
    auto c = controller();
    port->expect<LoginDialog>(choice("biometric"));
    port->expect<NoticeDialog>(DialogCancelled{});
    port->expect<LoginDialog>(DialogCancelled{});
    EXPECT_EQ(outcome_text(open(c)), "nothing");
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0].title, "Could not unlock vault");
    EXPECT_EQ(notices()[0].message,
              "Biometric unlock key could not decrypt this vault. Enter your PIN or recovery phrase.");
    EXPECT_TRUE(notices()[0].is_error);
  }
  {  // the vault file changed to another id meanwhile
    local_unlock->keys[v.document.id] = v.key;
    port = std::make_shared<FlowScriptPort>();
    auto c = controller();
    auto other = phrase_vault("");
    // The counter is kept inside the hook, which is why the lambda is mutable. The file is
    // replaced at the first request, the login dialog, and left alone at the later ones. The flow
    // read the old id before the dialog and has to notice the new one after it.
    port->on_request = [&, n = 0](const DialogRequest&) mutable {
      if (n++ == 0) write_text(vault_file_path(dir, false), *encode_vault_document(other.document));
    };
    port->expect<LoginDialog>(choice("biometric"));
    port->expect<NoticeDialog>(DialogCancelled{});
    port->expect<LoginDialog>(DialogCancelled{});
    EXPECT_EQ(outcome_text(open(c)), "nothing");
    EXPECT_EQ(notices().at(0).message,
              "Vault file did not match biometric unlock key. Enter your PIN or recovery phrase.");
    // Puts the original vault back for the next case.
    write_text(vault_file_path(dir, false), *encode_vault_document(v.document));
  }
  {  // no local unlock on the device: no offer, and "biometric" asks again
    // The configuration still names the main vault as target and the key is still stored, so the
    // missing offer is due to the device alone.
    local_unlock->available = false;
    port = std::make_shared<FlowScriptPort>();
    auto c = controller();
    port->expect<LoginDialog>(choice("biometric"));
    port->expect<LoginDialog>(DialogCancelled{});
    EXPECT_EQ(outcome_text(open(c)), "nothing");
    EXPECT_FALSE(logins()[0].biometric_available);
    // An answer that was never offered is no error: it is ignored without a notice and the dialog
    // returns.
    EXPECT_TRUE(notices().empty());
    local_unlock->available = true;
  }
}

// A local unlock whose release fails in a chosen way.
class FailingRelease final : public platform::LocalUnlock {
 public:
  // The given error is what each release returns. The two checks below answer true so that the
  // offer appears and the flow gets as far as the release.
  explicit FailingRelease(platform::PlatformError e) : error(std::move(e)) {}
  bool check_local_unlock_available() override { return true; }
  bool has_local_unlock_key(const VaultId&) override { return true; }
  std::expected<VaultKey, platform::PlatformError> unwrap_local_unlock_key(const VaultId&,
                                                                           std::string_view) override {
    return std::unexpected(error);
  }
  platform::PlatformStatus enroll_local_unlock_key(const VaultId&, const VaultKey&, bool) override {
    return {};
  }
  platform::PlatformStatus remove_local_unlock_key(const VaultId&) override { return {}; }
  platform::PlatformError error;
};

TEST_F(OpenLibraryFlowTest, CancelledSystemPromptIsSilentOtherErrorsAreNoticed) {
  main_with_pin("1234");
  set_config([](UnlockConfig& config) { config.biometric_target = BiometricTarget::Main; });
  for (bool cancel : {true, false}) {
    port = std::make_shared<FlowScriptPort>();
    // Built by hand instead of through controller(), because the local unlock has to be replaced
    // before the controller is created.
    auto s = services();
    s.dialogs = port;
    s.local_unlock = std::make_shared<FailingRelease>(cancel ? platform::PlatformError::canceled()
                                                             : platform::PlatformError::not_found());
    auto c = new_controller(std::move(s), true);
    port->expect<LoginDialog>(choice("biometric"));
    // After a cancelled prompt the next request must be the login dialog. The user closed the
    // prompt on purpose and needs no message about it.
    if (!cancel) port->expect<NoticeDialog>(DialogCancelled{});
    port->expect<LoginDialog>(DialogCancelled{});
    EXPECT_EQ(outcome_text(open(c)), "nothing");
    if (cancel) {
      EXPECT_TRUE(notices().empty());
    } else {
      ASSERT_EQ(notices().size(), 1u);
      EXPECT_EQ(notices()[0].title, "Could not unlock with biometrics");
      EXPECT_EQ(notices()[0].message, platform::display_platform_error(platform::PlatformError::not_found()));
    }
  }
}

TEST_F(OpenLibraryFlowTest, DecoyTargetNeedsTheDecoyEntryAndItsFile) {
  auto setup = write_pin_setup("1234", "5678");
  set_config([](UnlockConfig& config) { config.biometric_target = BiometricTarget::Decoy; });
  // The key is stored under the decoy's id, not the main one, so opening the decoy shows that the
  // flow follows the configured target.
  local_unlock->keys[setup.decoy->document.id] = setup.decoy->key;
  {  // both present: offered, and it opens the decoy vault
    auto c = controller();
    port->expect<LoginDialog>(choice("biometric"));
    auto outcome = open(c);
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_TRUE((*outcome)->is_decoy);
    EXPECT_EQ((*outcome)->vault.id, setup.decoy->document.id);
  }
  {  // no decoy file: no offer
    // Moved aside instead of deleted, because the last case needs the file back to show that a
    // missing configuration entry is enough to withdraw the offer.
    fs::rename(vault_file_path(dir, true), dir / "aside");
    port = std::make_shared<FlowScriptPort>();
    auto c = controller();
    port->expect<LoginDialog>(DialogCancelled{});
    open(c);
    EXPECT_FALSE(logins()[0].biometric_available);
    fs::rename(dir / "aside", vault_file_path(dir, true));
  }
  {  // no decoy entry: no offer
    // The target still says decoy and the file exists; just the entry describing the decoy is
    // gone.
    set_config([](UnlockConfig& config) { config.decoy.reset(); });
    port = std::make_shared<FlowScriptPort>();
    auto c = controller();
    port->expect<LoginDialog>(DialogCancelled{});
    open(c);
    EXPECT_FALSE(logins()[0].biometric_available);
  }
}

TEST_F(OpenLibraryFlowTest, VaultWithoutAPinIsUpgradedAfterTheRecoveryPhrase) {
  auto v = phrase_vault("", vault_file_path(dir, false));
  // A configuration made for another vault counts as none.
  write_text(unlock_config_path(dir), *encode_unlock_config(initial_unlock_config(new_vault_id())));
  auto c = controller();
  // With no usable configuration there is no PIN to ask for, so the first dialog is the recovery
  // entry and not the login.
  port->expect<RecoveryEntryDialog>(typed(v.phrase));
  port->expect<SetupMainPinDialog>(typed("2468"));
  port->expect<SetupDecoyVaultDialog>(choice("skip"));
  port->expect<SetupBiometricTargetDialog>(DialogBiometricConfig{BiometricTarget::None, false});
  auto outcome = open(c);
  ASSERT_TRUE(outcome && *outcome) << outcome_text(outcome);
  auto requests = port->requests();
  EXPECT_EQ(std::get<RecoveryEntryDialog>(requests[0]).title, "Unlock your existing vault");
  EXPECT_EQ(
      std::get<RecoveryEntryDialog>(requests[0]).subtitle,
      "Enter your 12-word recovery phrase (or legacy recovery code) to upgrade this vault to PIN unlock.");
  // The flag tells the dialog that an existing vault is being upgraded, as opposed to a new one
  // being set up.
  EXPECT_TRUE(std::get<SetupMainPinDialog>(requests[1]).is_legacy_upgrade);
  auto config = stored_config();
  // The configuration of the other vault has been replaced by one that carries this vault's id.
  EXPECT_EQ(config.main.vault_id, v.document.id);
  // Opening the slot with the new PIN proves that the PIN typed in the dialog was really stored,
  // and for the main role.
  EXPECT_TRUE(open_pin_slot(PinRole::Main, v.document.id, *config.main.pin_slot, "2468", kdf));
}

// The vault has no configuration. A stored key that opens it stands in for the phrase, so the
// first dialog is already the PIN set-up.
TEST_F(OpenLibraryFlowTest, LegacyUpgradeTriesTheStoredKeyFirst) {
  auto v = phrase_vault("", vault_file_path(dir, false));
  local_unlock->keys[v.document.id] = v.key;
  auto c = controller();
  port->expect<SetupMainPinDialog>(DialogCancelled{});  // the PIN is mandatory: nothing opens
  // The stored key did open the vault, but it is not handed out until a PIN has been set.
  EXPECT_EQ(outcome_text(open(c)), "nothing");
  EXPECT_TRUE(std::get<SetupMainPinDialog>(port->requests()[0]).is_legacy_upgrade);

  // A stored key of another vault is dropped silently; the phrase is asked.
  local_unlock->keys[v.document.id] = new_vault_key();
  port = std::make_shared<FlowScriptPort>();
  auto c2 = controller();
  port->expect<RecoveryEntryDialog>(DialogCancelled{});
  EXPECT_EQ(outcome_text(open(c2)), "nothing");
  // Neither run completed the set-up, so no configuration may have been written. The next start
  // will go through the upgrade again.
  EXPECT_FALSE(fs::exists(unlock_config_path(dir)));
}

// The three points at which a restore's exchange of the main and the
// previous file can stop, and the finished exchange.
TEST_F(OpenLibraryFlowTest, InterruptedExchangeIsFinishedAtTheEntry) {
  // The exchange swaps main A and previous B in three renames: main to restoring, previous to
  // main, restoring to previous. Stopped after the first, main is missing and A goes back to it,
  // which undoes the exchange. Stopped after the second, B is already main and A moves on to
  // previous, which completes it.
  const auto main = vault_file_path(dir, false);
  const auto previous = platform::previous_vault_file_path(dir);
  const auto restoring = platform::restoring_vault_file_path(dir);
  struct Case {
    std::string name;
    std::optional<std::string> main, previous, restoring;  // contents before
    ExchangeRepair repair;
    std::optional<std::string> main_after, previous_after, restoring_after;
  };
  // When main and previous both exist, the temporary file has no free place, so it is left alone
  // and nothing is overwritten. When it is the sole file, it becomes the main vault, since a main
  // vault matters more than a previous one.
  const Case cases[] = {
      {"after the first rename", std::nullopt, "B", "A", ExchangeRepair::MovedToMain, "A", "B", std::nullopt},
      {"after the second rename", "B", std::nullopt, "A", ExchangeRepair::MovedToPrevious, "B", "A",
       std::nullopt},
      {"after the third rename", "B", "A", std::nullopt, ExchangeRepair::None, "B", "A", std::nullopt},
      {"all three present", "B", "A", "C", ExchangeRepair::LeftInPlace, "B", "A", "C"},
      {"only the temporary file", std::nullopt, std::nullopt, "A", ExchangeRepair::MovedToMain, "A",
       std::nullopt, std::nullopt},
  };
  // An absent value means that the file must not exist, so the file is removed first and leftovers
  // of the row before cannot leak in.
  auto put = [](const fs::path& p, const std::optional<std::string>& text) {
    fs::remove(p);
    if (text) write_text(p, *text);
  };
  // Keeps a missing file apart from an empty one.
  auto get = [](const fs::path& p) -> std::optional<std::string> {
    if (!fs::exists(p)) return std::nullopt;
    return read_text(p);
  };
  for (const auto& row : cases) {
    put(main, row.main);
    put(previous, row.previous);
    put(restoring, row.restoring);
    // Called directly here, without dialogs or a controller, so that the returned repair can be
    // compared as well as the files.
    auto repaired = finish_interrupted_exchange(faults.files(), dir);
    ASSERT_TRUE(repaired) << row.name;
    EXPECT_EQ(*repaired, row.repair) << row.name;
    EXPECT_EQ(get(main), row.main_after) << row.name;
    EXPECT_EQ(get(previous), row.previous_after) << row.name;
    EXPECT_EQ(get(restoring), row.restoring_after) << row.name;
  }

  // Through the flow: the vault under the temporary name is found as the
  // main vault and its login dialog shows.
  fs::remove(previous);
  fs::remove(main);
  // Writes a real vault and configuration under the main name. Moving the vault to the temporary
  // name and adding a previous file then recreates the state after the first rename.
  auto v = main_with_pin("1234");
  fs::rename(main, restoring);
  write_text(previous, "B");
  auto c = controller();
  port->expect<LoginDialog>(DialogCancelled{});
  EXPECT_EQ(outcome_text(open(c)), "nothing");
  // The id shows that the vault was moved back before the flow looked for a main vault; otherwise
  // set-up would have been offered.
  EXPECT_EQ(read_vault_file(main)->id, v.document.id);
  EXPECT_FALSE(fs::exists(restoring));

  // A failed move is reported and moves nothing.
  fs::rename(main, restoring);
  // A local copy of the file access, so the failing rename does not affect the fixture's own. Main
  // is missing again at this point, so the repair has to attempt a move.
  auto files = faults.files();
  files.atomic.rename_no_replace = [](const fs::path&, const fs::path&) { return errno_code(EIO); };
  auto failed = finish_interrupted_exchange(files, dir);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Could not finish restoring the previous vault: " + io_error_text(errno_code(EIO)));
  // The vault is still under its temporary name, so a later start can try the repair again.
  EXPECT_TRUE(fs::exists(restoring));
}

}  // namespace
}  // namespace tarnix::desktop::testing
