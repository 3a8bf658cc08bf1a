// Replacing the open vault by an imported file or the previous vault: the
// files on disk, the controller's switch, the carried-over unlock settings,
// the new PIN and what happens to sync on every way out.
#include "desktop/flows/vault_import_flow.hpp"

#include <future>
#include <thread>

#include "core/vault/pin.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/flows/vault_import_tasks.hpp"
#include "flow_script_port.hpp"
#include "flows_fixture.hpp"
#include "platform/base/paths.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs whole imports and restores against real files in the fixture's folder. open_a() writes
// vault A with its unlock configuration and opens it in a controller whose hooks record the sync
// calls; a test then makes the incoming vault with phrase_vault(), scripts the dialog answers in
// the order the flow asks for them and runs the flow to its end. What counts afterwards is that
// the main and previous files, the open document, the unlock configuration and the recorded calls
// agree with each other. The last tests swap in ports of their own, to abort at a dialog or to
// save an edit during one.
struct PhraseVault {
  NotebookVault document;
  VaultKey key;
  std::string phrase;
};

class VaultImportTest : public FlowsTest {
 protected:
  // The vault exists in memory alone until write_vault() stores it or a flow is given the
  // document. The phrase is kept as plain text because the tests type it into the recovery dialog.
  PhraseVault phrase_vault(const NotebookState& state) {
    auto key = new_vault_key();
    auto made = create_vault_with_new_phrase(bytes_of(state_json(state)), key);
    EXPECT_TRUE(made);
    return {made->vault, key, std::string(made->phrase.view())};
  }
  static void write_vault(const fs::path& path, const NotebookVault& document) {
    EXPECT_TRUE(platform::write_file_atomically(path, bytes_of(*encode_vault_document(document)), true));
  }
  fs::path main_path() const { return platform::vault_file_path(dir); }
  fs::path previous_path() const { return platform::previous_vault_file_path(dir); }
  fs::path restoring_path() const { return platform::restoring_vault_file_path(dir); }

  // The open vault A ("old" note) with main PIN 1234 and, when asked, a decoy with 5678.
  std::shared_ptr<Controller> open_a(bool with_decoy = false) {
    // Each call makes a new vault A and overwrites the main and unlock files, which lets a test
    // start over in a loop. A previous vault file from an earlier round is left where it is.
    a = phrase_vault(notebook({make_note(std::string(32, 'a'), "old")}));
    write_vault(main_path(), a.document);
    UnlockConfig config = initial_unlock_config(a.document.id);
    // The slot is made from A's id and key, so it can't be carried over to a vault with another id
    // and key; an import therefore has to ask for a new PIN.
    config.main.pin_slot =
        *create_pin_slot(PinRole::Main, a.document.id, a.key, "1234", system_random(), kdf);
    if (with_decoy) {
      decoy = make_vault("", vault_file_path(dir, true));
      config.decoy = DecoyUnlockEntry{
          decoy->document.id,
          *create_pin_slot(PinRole::Decoy, decoy->document.id, decoy->key, "5678", system_random(), kdf),
          *wrap_decoy_admin_key(a.document.id, a.key, decoy->document.id, decoy->key)};
    }
    write_text(unlock_config_path(dir), *encode_unlock_config(config));
    // The flows ask the page whether it can be reloaded before they begin, and a page that is
    // editing makes them stop with a status.
    ui->can_reload = true;
    auto s = services();
    s.dialogs = port;
    s.local_unlock = local_unlock;
    auto c = new_controller(std::move(s), false);
    c->flow_slots().pin_kdf = &kdf;
    c->flow_slots().files = faults.files();
    FlowHooks hooks;
    hooks.stop_poll_task = [this](Controller&) { record("stop poll"); };
    hooks.restart_poll_task = [this](Controller&) { record("restart poll"); };
    hooks.disconnect_relay = [this](Controller&) { record("disconnect relay"); };
    hooks.reconnect_relay = [this](Controller&) { record("reconnect relay"); };
    hooks.note_user_activity = [this](Controller&) { record("activity"); };
    // The three flags are written as digits in parameter order, so "sync 110" stands for true,
    // true, false.
    hooks.request_sync = [this](Controller&, bool f, bool b, bool g) {
      record("sync " + std::to_string(f) + std::to_string(b) + std::to_string(g));
    };
    c->flow_slots().hooks = hooks;
    // The session's notebook text is empty while the file holds the note "old". A previous file
    // equal to the former main file therefore shows that the file's bytes were kept and not
    // written anew from the session.
    install_vault(*c, VaultInstall{false, a.document, a.key, state_json(notebook({})), std::nullopt});
    return c;
  }
  void record(std::string call) {
    // The flow can run on another thread than the test, so the list is guarded, and recorded()
    // hands out a copy.
    std::lock_guard guard(calls_mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> recorded() {
    std::lock_guard guard(calls_mutex);
    return calls;
  }
  // The port's requests pile up over a whole test, so a single run can be read with at(0), while a
  // test with several rounds takes the newest with back().
  std::vector<NoticeDialog> notices() {
    std::vector<NoticeDialog> out;
    for (const auto& r : port->requests())
      if (const auto* n = std::get_if<NoticeDialog>(&r)) out.push_back(*n);
    return out;
  }
  template <class Kind>
  std::vector<Kind> requests_of() {
    std::vector<Kind> out;
    for (const auto& r : port->requests())
      if (const auto* k = std::get_if<Kind>(&r)) out.push_back(*k);
    return out;
  }
  static DialogResponse typed(std::string text) { return DialogText{SecureString(text)}; }
  static void expect_flags_clear(Controller& c) {
    // Each way out of a flow, finished or not, has to clear both. A switch flag left set would
    // block every later import, as the readiness test refuses while it is on.
    auto state = c.state().lock();
    EXPECT_FALSE(state->vault_switch_in_progress);
    EXPECT_FALSE(c.flow_slots().recovery_session.lock()->has_value());
  }
  // The unlock, confirm and PIN dialogs of a plain import or restore.
  void script_switch(const std::string& phrase, std::string pin = "2468") {
    port->expect<RecoveryEntryDialog>(typed(phrase));
    port->expect<ConfirmReplaceVaultDialog>(DialogConfirmed{true});
    // The new PIN is asked for last, once the incoming vault is already open, so cancelling this
    // dialog does not undo the switch.
    port->expect<SetupMainPinDialog>(typed(std::move(pin)));
  }

  PhraseVault a;
  std::optional<TestVault> decoy;
  std::shared_ptr<FlowScriptPort> port = std::make_shared<FlowScriptPort>();
  std::mutex calls_mutex;
  std::vector<std::string> calls;
};

TEST_F(VaultImportTest, ImportReplacesTheOpenVaultAndKeepsItAsPrevious) {
  auto c = open_a();
  auto b = phrase_vault(notebook({make_note(std::string(32, 'b'), "imported")}));
  const std::string a_bytes = read_text(main_path());
  script_switch(b.phrase);
  run(done(run_vault_import_flow(c, b.document, false)));

  auto entry = requests_of<RecoveryEntryDialog>().at(0);
  EXPECT_EQ(entry.title, "Unlock imported vault");
  EXPECT_EQ(entry.subtitle, "Enter the 12 recovery words (or legacy recovery code) for this vault.");
  EXPECT_FALSE(entry.verify_only);
  auto confirm = requests_of<ConfirmReplaceVaultDialog>().at(0);
  EXPECT_FALSE(confirm.restoring_previous);
  EXPECT_FALSE(confirm.has_previous_vault);
  EXPECT_FALSE(confirm.keeps_sync);
  EXPECT_FALSE(confirm.had_sync);
  EXPECT_EQ(confirm.open_fingerprint, vault_fingerprint(a.document, a.key));
  EXPECT_EQ(confirm.incoming_fingerprint, vault_fingerprint(b.document, b.key));
  EXPECT_TRUE(requests_of<SetupMainPinDialog>().at(0).is_legacy_upgrade);

  // The former main file must be found byte for byte as the previous one, since a later restore
  // relies on it.
  EXPECT_EQ(read_text(previous_path()), a_bytes);
  auto now_main = read_file_state(main_path(), b.key);
  ASSERT_TRUE(now_main);
  EXPECT_EQ(titles(*now_main), std::vector<std::string>{"imported"});
  {
    // The guard ends with this block, because expect_flags_clear() takes the same lock.
    auto state = c->state().lock();
    EXPECT_EQ(state->vault->id, b.document.id);
    EXPECT_TRUE(*state->vault_key == b.key);
    EXPECT_NE(state->notebook_json.view().find("imported"), std::string::npos);
    EXPECT_FALSE(state->initial_syncing);
  }
  expect_flags_clear(*c);
  auto config = stored_config();
  EXPECT_EQ(config.main.vault_id, b.document.id);
  ASSERT_TRUE(config.main.pin_slot);
  EXPECT_TRUE(open_pin_slot(PinRole::Main, b.document.id, *config.main.pin_slot, "2468", kdf));
  EXPECT_EQ(ui->reloads.load(), 1);
  EXPECT_EQ(port->settings_refreshed.load(), 1);
  EXPECT_EQ(ui->statuses().back(), "Vault imported");
  // No sync is set up, so polling and the relay are stopped for the switch and not started again
  // after it.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"stop poll", "disconnect relay"}));
  EXPECT_EQ(port->remaining(), 0u);
}

TEST_F(VaultImportTest, RestoreTwiceSwapsBack) {
  auto c = open_a();
  auto b = phrase_vault(notebook({make_note(std::string(32, 'b'), "imported")}));
  script_switch(b.phrase);
  run(done(run_vault_import_flow(c, b.document, false)));
  const std::string a_bytes = read_text(previous_path());
  const std::string b_bytes = read_text(main_path());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // After the import, B is the main file and A the previous one. Round 0 swaps them and round 1
    // swaps them back, so the bytes saved above serve for both rounds with their roles exchanged.
    const bool to_a = round == 0;
    script_switch(to_a ? a.phrase : b.phrase, "1357");
    run(done(run_restore_previous_vault(c)));
    EXPECT_EQ(read_text(main_path()), to_a ? a_bytes : b_bytes);
    EXPECT_EQ(read_text(previous_path()), to_a ? b_bytes : a_bytes);
    // The exchange parks one of the files under this name, so none may be left once it is
    // complete.
    EXPECT_FALSE(fs::exists(restoring_path()));
    EXPECT_EQ(c->current_vault_document()->id, to_a ? a.document.id : b.document.id);
    EXPECT_EQ(ui->statuses().back(), "Previous vault restored");
    expect_flags_clear(*c);
  }
  auto entries = requests_of<RecoveryEntryDialog>();
  EXPECT_EQ(entries.back().title, "Unlock previous vault");
  EXPECT_TRUE(requests_of<ConfirmReplaceVaultDialog>().back().restoring_previous);
  EXPECT_TRUE(requests_of<ConfirmReplaceVaultDialog>().back().has_previous_vault);
}

// The ids of a vault's own change records are part of the vault file: an
// imported file brings its own, a restored one its own, and what an earlier
// version kept beside the vault files is removed either way.
TEST_F(VaultImportTest, ImportAndRestoreBringTheFilesOwnChangesAndLeaveNothingBeside) {
  auto c = open_a();
  NotebookState imported = notebook({make_note(std::string(32, 'b'), "imported")});
  // An id that occurs in B alone, so that finding it after the import shows it came from the
  // imported file.
  imported.own_changes = {std::string(64, 'b')};
  auto b = phrase_vault(imported);
  const fs::path logs = platform::own_changes_folder_path(dir);
  // Called before each run, because the run before it has removed the folder. It writes an entry
  // for both vaults, so clearing just the open vault's entry would not be enough.
  auto write_logs = [&] {
    fs::create_directories(logs);
    for (const auto& id : {a.document.id, b.document.id}) write_text(logs / id.to_lower(), "base none\n");
  };
  write_logs();
  script_switch(b.phrase);
  run(done(run_vault_import_flow(c, b.document, false)));
  EXPECT_FALSE(fs::exists(logs));
  ASSERT_TRUE(read_file_state(main_path(), b.key));
  EXPECT_EQ(read_file_state(main_path(), b.key)->own_changes, imported.own_changes);
  write_logs();
  script_switch(a.phrase, "1357");
  run(done(run_restore_previous_vault(c)));
  EXPECT_EQ(ui->statuses().back(), "Previous vault restored");
  EXPECT_FALSE(fs::exists(logs));
  EXPECT_TRUE(read_file_state(main_path(), a.key)->own_changes.empty());
}

TEST_F(VaultImportTest, LeavingBeforeTheSwitchChangesNothing) {
  auto b = phrase_vault(notebook({}));
  // Four ways to leave: cancelling the phrase, entering one that does not open the vault,
  // declining the replacement and cancelling that question. For the flow the last two must come to
  // the same.
  const std::vector<std::function<void(ScriptedDialogPort&)>> scripts = {
      [](ScriptedDialogPort& p) { p.expect<RecoveryEntryDialog>(DialogCancelled{}); },
      [&](ScriptedDialogPort& p) { p.expect<RecoveryEntryDialog>(typed("wrong words")); },
      [&](ScriptedDialogPort& p) {
        p.expect<RecoveryEntryDialog>(typed(b.phrase));
        p.expect<ConfirmReplaceVaultDialog>(DialogConfirmed{false});
      },
      [&](ScriptedDialogPort& p) {
        p.expect<RecoveryEntryDialog>(typed(b.phrase));
        p.expect<ConfirmReplaceVaultDialog>(DialogCancelled{});
      },
  };
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    auto c = open_a();
    const std::string main_before = read_text(main_path());
    const std::string config_before = read_text(unlock_config_path(dir));
    scripts[i](*port);
    run(done(run_vault_import_flow(c, b.document, false)));
    EXPECT_EQ(read_text(main_path()), main_before);
    EXPECT_EQ(read_text(unlock_config_path(dir)), config_before);
    EXPECT_FALSE(fs::exists(previous_path()));
    EXPECT_EQ(c->current_vault_document()->id, a.document.id);
    expect_flags_clear(*c);
    // No hook was called, so sync keeps running while the dialogs are open and is stopped only
    // after the user has confirmed.
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(ui->reloads.load(), 0);
  }
}

TEST_F(VaultImportTest, NothingStartsUnlessTheMainVaultIsReady) {
  auto b = phrase_vault(notebook({}));
  auto c = open_a();
  // The pointers to members let one loop set each flag in turn. The old value is put back
  // afterwards, so each flag has to stop all three tasks by itself.
  for (auto flag : {&ControllerState::decoy_active, &ControllerState::closing,
                    &ControllerState::vault_switch_in_progress, &ControllerState::sensitive_display_open}) {
    const bool before = (*c->state().lock()).*flag;
    (*c->state().lock()).*flag = true;
    run(done(run_vault_import_flow(c, b.document, false)));
    run(done(run_import_vault_from_file(c)));
    run(done(run_restore_previous_vault(c)));
    (*c->state().lock()).*flag = before;
  }
  // Neither a dialog nor the file picker may appear: the test for readiness comes before anything
  // the user would see.
  EXPECT_TRUE(port->requests().empty());
  EXPECT_EQ(port->picks.load(), 0);
}

TEST_F(VaultImportTest, AFailingExchangeRollsBackAndRestartsSync) {
  auto c = open_a();
  auto older = phrase_vault(notebook({}));
  write_vault(previous_path(), older.document);
  const std::string previous_before = read_text(previous_path());
  const std::string main_before = read_text(main_path());
  // The second rename of the exchange (previous -> main) fails.
  int renames = 0;
  auto files = c->flow_slots().files;
  files.atomic.rename = [&renames](const fs::path& from, const fs::path& to) -> std::error_code {
    // The name is tested first, so the counter moves just for renames that start at the previous
    // file. The first of these fails and later ones pass, which leaves the way back open: the main
    // file, already parked under the restoring name, can be renamed into place again.
    if (from.filename() == "notebook.previous.tarnixvault" && ++renames == 1) return errno_code(EACCES);
    return platform::system_atomic_file_seams().rename(from, to);
  };
  c->flow_slots().files = files;
  port->expect<RecoveryEntryDialog>(typed(older.phrase));
  port->expect<ConfirmReplaceVaultDialog>(DialogConfirmed{true});
  port->expect<NoticeDialog>(DialogConfirmed{true});
  run(done(run_restore_previous_vault(c)));
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].title, "Could not restore the previous vault");
  EXPECT_TRUE(notices()[0].is_error);
  EXPECT_EQ(read_text(previous_path()), previous_before);
  EXPECT_EQ(read_text(main_path()), main_before);
  // The rollback must also use up the parked file, or the next restore would stop at it as at a
  // left-over one.
  EXPECT_FALSE(fs::exists(restoring_path()));
  EXPECT_EQ(c->current_vault_document()->id, a.document.id);
  expect_flags_clear(*c);
  // After a failure vault A stays open, so what was stopped for the switch is started again. No
  // sync request follows, as none was pending.
  EXPECT_EQ(recorded(),
            (std::vector<std::string>{"stop poll", "disconnect relay", "restart poll", "reconnect relay"}));
}

TEST_F(VaultImportTest, ALeftOverRestoringFileIsNeverRemoved) {
  auto c = open_a();
  auto older = phrase_vault(notebook({}));
  write_vault(previous_path(), older.document);
  // The file may be the sole copy of a vault from an interrupted exchange. Parking the main file
  // there would overwrite it, so the restore stops and its message names the file.
  write_text(restoring_path(), "left over");
  const std::string previous_before = read_text(previous_path());
  port->expect<RecoveryEntryDialog>(typed(older.phrase));
  port->expect<ConfirmReplaceVaultDialog>(DialogConfirmed{true});
  port->expect<NoticeDialog>(DialogConfirmed{true});
  run(done(run_restore_previous_vault(c)));
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_NE(notices()[0].message.find("notebook.restoring.tarnixvault"), std::string::npos);
  EXPECT_EQ(read_text(restoring_path()), "left over");
  EXPECT_EQ(read_text(previous_path()), previous_before);
  EXPECT_EQ(c->current_vault_document()->id, a.document.id);
}

TEST_F(VaultImportTest, ASecondWriteFailureKeepsTheMainFile) {
  auto c = open_a();
  auto b = phrase_vault(notebook({}));
  const std::string main_before = read_text(main_path());
  auto files = c->flow_slots().files;
  files.atomic.rename = [](const fs::path& from, const fs::path& to) -> std::error_code {
    // An import writes twice: first the open vault to the previous file, then the new one to the
    // main file. Just the second is made to fail here.
    if (to.filename() == "notebook.tarnixvault") return errno_code(EIO);
    return platform::system_atomic_file_seams().rename(from, to);
  };
  c->flow_slots().files = files;
  port->expect<RecoveryEntryDialog>(typed(b.phrase));
  port->expect<ConfirmReplaceVaultDialog>(DialogConfirmed{true});
  port->expect<NoticeDialog>(DialogConfirmed{true});
  run(done(run_vault_import_flow(c, b.document, false)));
  EXPECT_EQ(notices().at(0).title, "Could not import the vault");
  EXPECT_EQ(read_text(main_path()), main_before);
  // The first write has gone through, so both files now hold vault A. The extra copy does no harm,
  // since the main file and the open vault are unchanged.
  EXPECT_EQ(read_text(previous_path()), main_before);
  EXPECT_EQ(c->current_vault_document()->id, a.document.id);
  expect_flags_clear(*c);
}

TEST_F(VaultImportTest, QueuedEditsThatCannotBeFlushedStopTheSwitch) {
  auto c = open_a();
  auto b = phrase_vault(notebook({}));
  // A sync asked for before the switch must not get lost when the switch fails. Its first flag
  // returns in the recorded calls as "sync 100".
  c->state().lock()->pending_sync_request = PendingSyncRequest{true, false};
  {
    // Queued with no worker running: the switch does not start one.
    auto state = c->state().lock();
    // Pushed straight into the queue, as enqueue_save() could set the save going. The edit then
    // stays unsaved when the flow tries to flush it.
    state->save_queue.push_back(PendingSave{snapshot_payload({make_note(std::string(32, 'c'), "queued")}),
                                            SaveKind::full_snapshot, *state->open_ticket()});
  }
  const std::string main_before = read_text(main_path());
  port->expect<RecoveryEntryDialog>(typed(b.phrase));
  port->expect<ConfirmReplaceVaultDialog>(DialogConfirmed{true});
  run(done(run_vault_import_flow(c, b.document, false)));
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(ui->statuses().back(), "Could not save notes. Your edits are still open.");
  EXPECT_EQ(read_text(main_path()), main_before);
  // The flush comes before the first file is written, so a failed one leaves no previous vault
  // behind.
  EXPECT_FALSE(fs::exists(previous_path()));
  expect_flags_clear(*c);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"stop poll", "disconnect relay", "restart poll",
                                                  "reconnect relay", "sync 100"}));
}

TEST_F(VaultImportTest, SyncFollowsTheVaultItBelongsTo) {
  for (bool same : {true, false}) {
    SCOPED_TRACE(same);
    auto c = open_a();
    auto b = phrase_vault(notebook({}));
    Wire wire;
    // Sync settings name the vault they belong to. With B's id they fit the imported vault and
    // sync goes on; with A's id they don't, and the user is told that sync is detached.
    wire.vault_id = same ? b.document.id : a.document.id;
    c->state().lock()->sync_settings = wire;
    script_switch(b.phrase);
    if (!same) port->expect<SyncDetachedNoticeDialog>(DialogChoice{"open_sync_settings"});
    // Clears what the round before has recorded, as the list belongs to the fixture and not to the
    // controller.
    calls.clear();
    run(done(run_vault_import_flow(c, b.document, false)));
    auto confirm = requests_of<ConfirmReplaceVaultDialog>().back();
    EXPECT_TRUE(confirm.had_sync);
    EXPECT_EQ(confirm.keeps_sync, same);
    EXPECT_EQ(c->state().lock()->initial_syncing, same);
    // The settings are left as they were in both rounds; when detached they simply no longer match
    // the open vault.
    EXPECT_EQ(c->state().lock()->sync_settings, wire);
    if (same) {
      EXPECT_EQ(ui->statuses().back(), "Vault imported. Merging with S3 / R2\xE2\x80\xA6");
      // Polling and the relay stop before the files change and start again afterwards, followed by
      // a request to sync. A poll still running during the switch could meet a vault that is being
      // replaced.
      EXPECT_EQ(recorded(), (std::vector<std::string>{"stop poll", "disconnect relay", "activity",
                                                      "restart poll", "reconnect relay", "sync 110"}));
    } else {
      EXPECT_EQ(ui->statuses().back(), "Vault imported");
      EXPECT_EQ(port->settings_opened.load(), 1);
      EXPECT_EQ(*c->settings_tab().lock(), "sync");
    }
    EXPECT_EQ(port->remaining(), 0u);
    // Otherwise the next round would begin with a previous vault, which open_a() does not remove.
    fs::remove(previous_path());
  }
}

TEST_F(VaultImportTest, DecoyKeyFollowsTheNewMainVault) {
  auto c = open_a(true);
  auto b = phrase_vault(notebook({}));
  const std::string decoy_bytes = read_text(vault_file_path(dir, true));
  port->expect<RecoveryEntryDialog>(typed(b.phrase));
  port->expect<ConfirmReplaceVaultDialog>(DialogConfirmed{true});
  // "5678" is the decoy's PIN and "12" is shorter than four digits. Each brings a notice and then
  // the PIN dialog again, until "2468" is taken.
  port->expect<SetupMainPinDialog>(typed("5678"));
  port->expect<NoticeDialog>(DialogConfirmed{true});
  port->expect<SetupMainPinDialog>(typed("12"));
  port->expect<NoticeDialog>(DialogConfirmed{true});
  port->expect<SetupMainPinDialog>(typed("2468"));
  run(done(run_vault_import_flow(c, b.document, false)));
  EXPECT_EQ(notices().at(0).title, "Choose a different PIN");
  EXPECT_EQ(notices().at(0).message, "Main PIN must be different from your decoy PIN.");
  EXPECT_EQ(notices().at(1).title, "Invalid PIN");
  EXPECT_EQ(notices().at(1).message, "PIN must be 4 to 16 digits (0-9).");
  auto config = stored_config();
  ASSERT_TRUE(config.decoy);
  // The decoy's key was wrapped with A's id and key. It has to be wrapped again for B, or the new
  // main vault could not open the decoy entry; the decoy's own file needs no change.
  auto unwrapped =
      unwrap_decoy_admin_key(b.document.id, b.key, decoy->document.id, config.decoy->admin_wrapped_key);
  ASSERT_TRUE(unwrapped);
  EXPECT_TRUE(*unwrapped == decoy->key);
  EXPECT_EQ(read_text(vault_file_path(dir, true)), decoy_bytes);
}

TEST_F(VaultImportTest, LocalUnlockMovesToTheNewVault) {
  auto c = open_a();
  auto config = stored_config();
  // Local unlock is set to the main vault and holds A's key. After the import the target still
  // reads Main but must mean B, so A's key is removed before B's is enrolled.
  config.biometric_target = BiometricTarget::Main;
  write_text(unlock_config_path(dir), *encode_unlock_config(config));
  local_unlock->keys[a.document.id] = a.key;
  auto b = phrase_vault(notebook({}));
  script_switch(b.phrase);
  run(done(run_vault_import_flow(c, b.document, false)));
  EXPECT_EQ(local_unlock->calls, (std::vector<std::string>{"remove " + format_vault_id(a.document.id),
                                                           "enroll " + format_vault_id(b.document.id)}));
  EXPECT_EQ(stored_config().biometric_target, BiometricTarget::Main);
}

TEST_F(VaultImportTest, RestoreWithTheLocalUnlockKeyAsksNothingMore) {
  auto c = open_a();
  // An earlier state of the same vault as the previous vault.
  auto earlier = a.document;
  // The previous vault has the id and key of the open one. The key stored for local unlock
  // therefore opens it without a phrase, and the PIN slot still fits, so the confirmation is the
  // only dialog.
  write_vault(previous_path(), earlier);
  local_unlock->keys[a.document.id] = a.key;
  const auto slot_before = stored_config().main.pin_slot;
  port->expect<ConfirmReplaceVaultDialog>(DialogConfirmed{true});
  run(done(run_restore_previous_vault(c)));
  EXPECT_TRUE(requests_of<RecoveryEntryDialog>().empty());
  EXPECT_TRUE(requests_of<SetupMainPinDialog>().empty());
  EXPECT_EQ(stored_config().main.pin_slot, slot_before);
  EXPECT_EQ(ui->statuses().back(), "Previous vault restored");
}

TEST_F(VaultImportTest, AnUnreadableUnlockFileIsLeftAndSaid) {
  auto c = open_a();
  auto b = phrase_vault(notebook({}));
  const std::string config_before = read_text(unlock_config_path(dir));
  // The vault files can still be read, so the switch itself succeeds. What fails is each attempt
  // to save the unlock settings: once when they are carried over and once when the new PIN is
  // stored, which is why two notices follow.
  faults.read_errors["unlock-config.json"] = errno_code(EIO);
  c->flow_slots().files = faults.files();
  port->expect<RecoveryEntryDialog>(typed(b.phrase));
  port->expect<ConfirmReplaceVaultDialog>(DialogConfirmed{true});
  port->expect<NoticeDialog>(DialogConfirmed{true});
  port->expect<SetupMainPinDialog>(typed("2468"));
  port->expect<NoticeDialog>(DialogConfirmed{true});
  port->expect<SetupMainPinDialog>(DialogCancelled{});
  run(done(run_vault_import_flow(c, b.document, false)));
  ASSERT_EQ(notices().size(), 2u);
  for (const auto& n : notices()) {
    EXPECT_EQ(n.title, "Could not save unlock settings");
    // rfind() with position 0 looks only at the start of the text, so this tests for a prefix and
    // leaves the system's wording after it open.
    EXPECT_EQ(n.message.rfind("Could not read unlock settings: ", 0), 0u) << n.message;
  }
  // What could not be read must not be overwritten with defaults, so the old bytes stay although B
  // is now the open vault.
  EXPECT_EQ(read_text(unlock_config_path(dir)), config_before);
  EXPECT_EQ(c->current_vault_document()->id, b.document.id);
}

TEST_F(VaultImportTest, TheSwitchWaitsForARunningSyncOnTheClock) {
  auto c = open_a();
  auto b = phrase_vault(notebook({}));
  c->state().lock()->sync_running.running = true;
  script_switch(b.phrase);
  // The flow waits on the test's clock, which moves only when this test advances it, so it needs a
  // thread of its own.
  auto finished =
      std::async(std::launch::async, [&] { run(done(run_vault_import_flow(c, b.document, false))); });
  for (int step = 0; step < 3; ++step) {
    while (clock->pending_timers() == 0) std::this_thread::yield();
    // A pending timer shows that the flow is waiting, so A must still be open. Steps 0 and 1
    // advance while sync is running; step 2 clears the flag before it advances, so the flow finds
    // sync stopped when it wakes.
    EXPECT_EQ(c->current_vault_document()->id, a.document.id);
    if (step == 2) c->state().lock()->sync_running.running = false;
    clock->advance(kSyncWaitStep);
  }
  // get() waits for the flow to end and passes on an exception from its thread.
  finished.get();
  EXPECT_EQ(c->current_vault_document()->id, b.document.id);
}

TEST_F(VaultImportTest, ImportTaskRefusesWhileEditingAndReportsABadFile) {
  auto c = open_a();
  ui->can_reload = false;
  run(done(run_import_vault_from_file(c)));
  EXPECT_EQ(ui->statuses().back(), "Finish editing before importing a vault");
  // Editing is checked before the picker opens, so the user doesn't choose a file in vain.
  EXPECT_EQ(port->picks.load(), 0);
  ui->can_reload = true;
  run(done(run_import_vault_from_file(c)));  // picker cancelled
  EXPECT_EQ(port->picks.load(), 1);
  write_text(dir / "bad.tarnixvault", "not a vault");
  port->picked = dir / "bad.tarnixvault";
  port->expect<NoticeDialog>(DialogConfirmed{true});
  run(done(run_import_vault_from_file(c)));
  EXPECT_EQ(notices().at(0).title, "Could not import the vault");
  EXPECT_TRUE(notices().at(0).is_error);

  // No previous vault: the restore ends silently.
  run(done(run_restore_previous_vault(c)));
  // The one request is the notice about the bad file, so the restore without a previous vault has
  // asked and reported nothing.
  EXPECT_EQ(port->requests().size(), 1u);
  write_vault(previous_path(), a.document);
  ui->can_reload = false;
  run(done(run_restore_previous_vault(c)));
  EXPECT_EQ(ui->statuses().back(), "Finish editing before restoring the previous vault");
}

// A page that gave no answer in time said nothing of editing: each task says
// the page was busy, never "Finish editing", and reads or replaces nothing.
TEST_F(VaultImportTest, APageThatGivesNoAnswerIsNotTakenForEditing) {
  auto c = open_a();
  write_vault(previous_path(), a.document);
  const auto before = c->current_vault_document()->id;
  ui->silent = true;
  struct Case {
    std::function<boost::asio::awaitable<void>(std::shared_ptr<Controller>)> task;
    std::string_view status;
  };
  const Case cases[] = {
      {run_import_vault_from_file, kEditorNoAnswerBeforeVaultImport},
      {run_restore_previous_vault, kEditorNoAnswerBeforeVaultRestore},
  };
  for (const auto& row : cases) {
    run(done(row.task(c)));
    EXPECT_EQ(ui->statuses().back(), row.status);
  }
  // The whole history is searched and not just the last status, so a "Finish editing" that was
  // soon replaced would be found too.
  const auto statuses = ui->statuses();
  EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(),
                          [](const std::string& s) { return s.starts_with("Finish editing"); }),
            0);
  EXPECT_EQ(port->picks.load(), 0);
  EXPECT_EQ(ui->reloads.load(), 0);
  EXPECT_EQ(c->current_vault_document()->id, before);
  EXPECT_TRUE(std::filesystem::exists(previous_path()));
}

}  // namespace
}  // namespace tarnix::desktop::testing

namespace tarnix::desktop::testing {
namespace {

// Answers from a list, and never answers the request at `hang_at`.
class HangingPort final : public tarnix::testing::QuietDialogPort {
 public:
  HangingPort(std::vector<DialogResponse> answers, std::size_t hang_at)
      : answers_(std::move(answers)), hang_at_(hang_at) {}
  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest) override {
    // Counts the request before it hangs, so the test can see from asked_ that this dialog has
    // been reached.
    const std::size_t index = asked_++;
    if (index == hang_at_) {
      auto pair = platform::make_one_shot<DialogResponse>();
      // The sender is kept so that the answer stays outstanding: the flow is held at this point
      // until its task is aborted.
      held_.push_back(std::move(pair.first));
      auto answer = co_await pair.second.receive();
      co_return answer ? std::move(*answer) : DialogResponse(DialogCancelled{});
    }
    // Requests beyond the end of the list are answered as cancelled.
    co_return index < answers_.size() ? answers_[index] : DialogResponse(DialogCancelled{});
  }
  std::atomic<std::size_t> asked_{0};

 private:
  std::vector<DialogResponse> answers_;
  std::size_t hang_at_;
  std::vector<platform::OneShotSender<DialogResponse>> held_;
};

TEST_F(VaultImportTest, AbortingAtEachDialogLeavesNoFlagOrSession) {
  auto b = phrase_vault(notebook({}));
  // 0: recovery entry, 1: confirmation, 2: new PIN (after the switch).
  for (std::size_t hang_at = 0; hang_at < 3; ++hang_at) {
    SCOPED_TRACE(hang_at);
    auto c = open_a();
    auto hanging = std::make_shared<HangingPort>(
        std::vector<DialogResponse>{typed(b.phrase), DialogConfirmed{true}}, hang_at);
    auto s = c->services();
    s.dialogs = hanging;
    auto aborted = new_controller(std::move(s), false);
    aborted->flow_slots().pin_kdf = &kdf;
    aborted->flow_slots().hooks = c->flow_slots().hooks;
    install_vault(*aborted, VaultInstall{false, a.document, a.key, "", std::nullopt});
    auto task = runtime->spawn(run_vault_import_flow(aborted, b.document, false));
    while (hanging->asked_.load() <= hang_at) std::this_thread::yield();
    // The flags are read only after wait() returns, when the aborted flow has ended and had its
    // chance to clean up. With hang_at 1, for example, the loop above has seen asked_ reach 2, so
    // the confirmation was open at the abort.
    task.abort();
    task.wait();
    EXPECT_FALSE(aborted->state().lock()->vault_switch_in_progress);
    EXPECT_FALSE(aborted->flow_slots().recovery_session.lock()->has_value());
    // The new PIN is asked for after the switch, so an abort at dialog 0 or 1 leaves A open and
    // one at dialog 2 leaves B.
    EXPECT_EQ(aborted->current_vault_document()->id, hang_at < 2 ? a.document.id : b.document.id);
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing

namespace tarnix::desktop::testing {
namespace {

// A scripted port that runs a step of the test just before it answers the
// confirmation, while the flow waits for it.
class ConfirmHookPort final : public ScriptedDialogPort {
 public:
  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest request) override {
    // The step runs before the answer is returned, so the flow is still waiting for its dialog and
    // can't have begun the switch.
    if (std::holds_alternative<ConfirmReplaceVaultDialog>(request) && on_confirm) on_confirm();
    co_return answer_for(request);
  }
  std::function<void()> on_confirm;
};

TEST_F(VaultImportTest, AnEditSavedWhileTheUserConfirmsLandsInThePreviousVault) {
  auto hook = std::make_shared<ConfirmHookPort>();
  auto c = open_a();
  auto s = c->services();
  s.dialogs = hook;
  // A port is fixed when its controller is built, so this test makes a second controller on the
  // same folder and opens A in it.
  auto racing = new_controller(std::move(s), false);
  racing->flow_slots().pin_kdf = &kdf;
  racing->flow_slots().hooks = c->flow_slots().hooks;
  install_vault(*racing, VaultInstall{false, a.document, a.key, state_json(notebook({})), std::nullopt});
  auto b = phrase_vault(notebook({}));
  hook->on_confirm = [&] {
    // The edit enters the queue after the phrase was accepted but before the replacement is
    // confirmed. The flow must therefore flush the queue into A's file after the confirmation and
    // before that file becomes the previous one, or the note would be missing there.
    enqueue_save(*racing, snapshot_payload({make_note(std::string(32, 'e'), "late edit")}),
                 SaveKind::full_snapshot);
  };
  hook->expect<RecoveryEntryDialog>(typed(b.phrase));
  hook->expect<ConfirmReplaceVaultDialog>(DialogConfirmed{true});
  // Cancelling the PIN leaves B open, so the checks below hold without a new PIN.
  hook->expect<SetupMainPinDialog>(DialogCancelled{});
  run(done(run_vault_import_flow(racing, b.document, false)));
  auto previous = read_file_state(previous_path(), a.key);
  ASSERT_TRUE(previous);
  EXPECT_EQ(titles(*previous), std::vector<std::string>{"late edit"});
  EXPECT_EQ(racing->current_vault_document()->id, b.document.id);
}

}  // namespace
}  // namespace tarnix::desktop::testing
