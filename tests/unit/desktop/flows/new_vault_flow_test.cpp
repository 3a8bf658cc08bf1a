// Creating the first vault through the open-library flow: the words shown
// before anything is written, the old plaintext notes migrated behind a
// verified backup, and what is on disk after each way out.
#include "desktop/flows/new_vault_flow.hpp"

#include <sys/stat.h>

#include "core/vault/vault.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/flows/open_library_flow.hpp"
#include "desktop/page_protocol/legacy_payloads.hpp"
#include "flow_script_port.hpp"
#include "flows_fixture.hpp"
#include "platform/base/paths.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;

// Runs the open-library flow on a temp data folder with no main vault and compares the returned
// outcome, the dialogs asked and the exact list of files left behind. Each test queues its answers
// on the scripted port, builds a controller around that port and the fault-injecting file access,
// then runs the flow to its end. The port also keeps the recovery words it was shown, and those
// words reopen the written files to prove what they hold. A test that replaces the port must build
// a new controller, since a controller keeps the port it was given.
class NewVaultFlowTest : public FlowsTest {
 protected:
  // The backup folder must exist beforehand, because the flow does not create a missing parent:
  // the missing-folder case below relies on that failure.
  NewVaultFlowTest() { fs::create_directories(elsewhere); }
  ~NewVaultFlowTest() override { fs::remove_all(elsewhere); }

  // Binds the port held at the time of the call, so queue answers on that same object and call
  // this again after replacing it.
  std::shared_ptr<Controller> controller() {
    auto c = dialog_flow_controller(port);
    c->flow_slots().files = faults.files();
    return c;
  }
  UnlockOutcome open(const std::shared_ptr<Controller>& c) { return run(run_open_library_flow(c, {})); }
  // An outcome has two layers: an error string, or a success whose optional may be empty. Folding
  // them into one string lets a test tell a failure from a flow that ended without a vault, and
  // prints the error when it differs.
  static std::string outcome_text(const UnlockOutcome& outcome) {
    if (!outcome) return outcome.error();
    return *outcome ? "opened" : "nothing";
  }
  // The dialogs of a set-up that goes all the way with PIN 1234.
  void expect_pin_setup() {
    // These come after the vault file is written, so a test queues its set-up answer, and a notice
    // if it expects one, before calling this.
    port->expect<SetupMainPinDialog>(typed("1234"));
    port->expect<SetupDecoyVaultDialog>(choice("skip"));
    port->expect<SetupBiometricTargetDialog>(DialogBiometricConfig{BiometricTarget::None, false});
  }
  // Directory order is unspecified, hence the sort. Comparing the full list also catches a stray
  // temporary file, not just a missing one.
  std::vector<std::string> data_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Unlocks with the phrase shown last rather than with the key from the outcome, which proves
  // that the words the user wrote down open this very file. It needs a port that has already shown
  // words.
  std::string plain_of(const fs::path& vault_path) {
    auto document = read_vault_file(vault_path);
    EXPECT_TRUE(document);
    auto key = unlock_with_recovery(*document, port->shown_words.back().view());
    EXPECT_TRUE(key);
    auto plain = open_vault_payload(*document, *key);
    return std::string(plain->begin(), plain->end());
  }

  // A sibling of the data folder, so that the backup never appears in data_files(). The backup
  // path below is built from this member and must stay declared after it.
  fs::path elsewhere = dir.string() + "-elsewhere";
  fs::path backup = elsewhere / "Notebook Backup.tarnixvault";
  std::shared_ptr<FlowScriptPort> port = std::make_shared<FlowScriptPort>();
};

// With no old notes there is nothing to back up, so the save picker must stay closed while the
// words are still shown and confirmed.
TEST_F(NewVaultFlowTest, WithoutLegacyNotesTheVaultIsEmptyAndNoPickerShows) {
  port->expect<SetupVaultDialog>(choice("create"));
  expect_pin_setup();
  auto c = controller();
  auto outcome = open(c);
  ASSERT_TRUE(outcome && *outcome) << outcome_text(outcome);
  EXPECT_TRUE((*outcome)->payload.empty());
  EXPECT_FALSE((*outcome)->is_decoy);
  EXPECT_TRUE(port->picker_names.empty());
  ASSERT_EQ(port->shown_words.size(), 1u);
  EXPECT_EQ(split_recovery_words(port->shown_words[0].view()).size(), 12u);
  // The fingerprint is computed from both the document and the key, so a match ties the words
  // dialog to the vault that was opened.
  EXPECT_EQ(port->shown_fingerprint, vault_fingerprint((*outcome)->vault, (*outcome)->key));
  EXPECT_EQ(data_files(), (std::vector<std::string>{"notebook.tarnixvault", "unlock-config.json"}));
  EXPECT_EQ(read_vault_file(vault_file_path(dir, false))->id, (*outcome)->vault.id);
  // An empty payload is still stored as a real encrypted vault that the phrase can open.
  EXPECT_EQ(plain_of(vault_file_path(dir, false)), "");
  EXPECT_EQ(stored_config().main.vault_id, (*outcome)->vault.id);
  struct stat info {};
  ASSERT_EQ(::stat(vault_file_path(dir, false).c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: the vault is readable and
  // writable by its owner and by nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Declining to confirm the words ends the flow before the first write, so the second run again
// finds an empty folder and offers set-up. The same port serves both runs and thus collects both
// phrases.
TEST_F(NewVaultFlowTest, UnconfirmedWordsWriteNothingAndTheNextRunShowsNewWords) {
  port->save_recovery_answer = false;
  for (int run_no = 0; run_no < 2; ++run_no) {
    port->expect<SetupVaultDialog>(choice("create"));
    auto c = controller();
    EXPECT_EQ(outcome_text(open(c)), "nothing");
  }
  EXPECT_EQ(data_files(), std::vector<std::string>{});
  ASSERT_EQ(port->shown_words.size(), 2u);
  EXPECT_NE(port->shown_words[0].view(), port->shown_words[1].view());
}

TEST_F(NewVaultFlowTest, LegacyNotesBecomeTheVaultBehindAVerifiedBackup) {
  const auto notes = platform::notes_json_path(dir);
  write_text(notes, "[\"<p>one</p>\",\"<p>two</p>\"]");
  // Backdating the file by 400 days makes the expected date distinct from the time of the run, so
  // a flow that stamped the current time would fail.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(notes, when);
  struct stat info {};
  ::stat(notes.c_str(), &info);
  // Read back from the file system, which may round the time that was set. Seconds and nanoseconds
  // are joined as milliseconds: 1700000000 s and 123456789 ns give 1700000000123.
  const std::int64_t millis = info.st_mtim.tv_sec * 1000LL + info.st_mtim.tv_nsec / 1'000'000;

  port->export_target = backup;
  port->expect<SetupVaultDialog>(choice("create"));
  expect_pin_setup();
  auto c = controller();
  auto outcome = open(c);
  ASSERT_TRUE(outcome && *outcome) << outcome_text(outcome);
  EXPECT_EQ(std::get<SetupVaultDialog>(port->requests()[0]).has_legacy_notes, true);
  EXPECT_EQ(port->picker_names, std::vector<std::string>{"Notebook Backup.tarnixvault"});
  // A bare array of notes is wrapped in an object together with the file's modification time, and
  // the array text is carried over unchanged.
  const std::string expected =
      "{\"legacyNotes\":[\"<p>one</p>\",\"<p>two</p>\"],\"legacyDate\":" + std::to_string(millis) + "}";
  EXPECT_EQ(std::string((*outcome)->payload.begin(), (*outcome)->payload.end()), expected);
  EXPECT_EQ(plain_of(vault_file_path(dir, false)), expected);
  // One phrase opens both the vault and the backup, and both hold the same bytes. With those two
  // copies in place the plaintext file may go.
  EXPECT_EQ(plain_of(backup), expected);
  EXPECT_FALSE(fs::exists(notes));
}

TEST_F(NewVaultFlowTest, LegacyNotesFilesOfOtherForms) {
  const std::string state = "{\"notes\":[],\"sort\":\"updated\"}";
  struct Case {
    std::string file;
    std::string expected;  // the payload, or the failure
    bool opens;
  };
  // A full notebook state passes through unwrapped, an empty file yields an empty payload, and an
  // object of another shape is refused.
  const Case cases[] = {
      {state, state, true},
      {"", "", true},
      {"{\"other\":1}", "Invalid vault payload structure.", false},
  };
  for (const auto& row : cases) {
    // Without a fresh folder the vault made by the previous row would be found, and the flow would
    // ask for a login instead of set-up.
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_text(platform::notes_json_path(dir), row.file);
    port = std::make_shared<FlowScriptPort>();
    port->export_target = backup;
    port->expect<SetupVaultDialog>(choice("create"));
    if (row.opens) expect_pin_setup();
    auto c = controller();
    auto outcome = open(c);
    if (row.opens) {
      ASSERT_TRUE(outcome && *outcome) << outcome_text(outcome);
      EXPECT_EQ(std::string((*outcome)->payload.begin(), (*outcome)->payload.end()), row.expected);
    } else {
      // The refusal comes before the words are shown, and the notes file stays as the only copy of
      // its content.
      EXPECT_EQ(outcome_text(outcome), row.expected);
      EXPECT_EQ(data_files(), std::vector<std::string>{"notes.json"});
      EXPECT_TRUE(port->shown_words.empty());
    }
  }
}

// The target is spelled in a roundabout way: for a data folder /tmp/x it reads
// /tmp/x/./../x/notes.json, which a plain text comparison with /tmp/x/notes.json would miss. Names
// of files that do not exist yet are refused as well.
TEST_F(NewVaultFlowTest, TheBackupMayReplaceNoneOfTheApplicationsFiles) {
  const char* names[] = {
      "notes.json",         "notebook.tarnixvault",          "notebook-aux.tarnixvault",
      "unlock-config.json", "notebook.previous.tarnixvault", "notebook.restoring.tarnixvault"};
  write_text(platform::notes_json_path(dir), "[\"a\"]");
  for (const char* name : names) {
    port = std::make_shared<FlowScriptPort>();
    // Another form of the same path.
    port->export_target = dir / "." / ".." / dir.filename() / name;
    port->expect<SetupVaultDialog>(choice("create"));
    port->expect<NoticeDialog>(DialogCancelled{});
    auto c = controller();
    // After the notice the flow ends without a vault; the picker is not offered a second time.
    EXPECT_EQ(outcome_text(open(c)), "nothing") << name;
    auto notice = std::get<NoticeDialog>(port->requests().at(1));
    EXPECT_EQ(notice.title, "Choose a different location");
    EXPECT_EQ(notice.message, "The backup cannot replace your existing notes or Tarnixleaf vault.");
    EXPECT_TRUE(notice.is_error);
    EXPECT_EQ(data_files(), std::vector<std::string>{"notes.json"}) << name;
    EXPECT_EQ(read_text(platform::notes_json_path(dir)), "[\"a\"]");
  }
  // The same file name in another folder is allowed, so the check depends on the location and not
  // on the name alone.
  EXPECT_FALSE(is_protected_data_file(elsewhere / "notes.json", dir));
}

// The cases share one data folder and their order matters. The first three leave just the notes
// file, while the last one leaves a main vault, after which set-up would no longer be offered.
TEST_F(NewVaultFlowTest, PickerCancelledAndFailuresOnTheWay) {
  write_text(platform::notes_json_path(dir), "[\"a\"]");
  {  // picker closed
    port->expect<SetupVaultDialog>(choice("create"));
    auto c = controller();
    EXPECT_EQ(outcome_text(open(c)), "nothing");
    EXPECT_EQ(data_files(), std::vector<std::string>{"notes.json"});
  }
  {  // the backup cannot be written
    port = std::make_shared<FlowScriptPort>();
    port->export_target = elsewhere / "missing-folder" / "b.tarnixvault";
    port->expect<SetupVaultDialog>(choice("create"));
    auto c = controller();
    auto text = outcome_text(open(c));
    // A prefix test, since the rest of the message is the system's own error text.
    EXPECT_EQ(text.rfind("Could not save encrypted backup: ", 0), 0u) << text;
    EXPECT_EQ(data_files(), std::vector<std::string>{"notes.json"});
  }
  {  // the notes cannot be read
    faults.read_errors = {{"notes.json", errno_code(EIO)}};
    port = std::make_shared<FlowScriptPort>();
    port->expect<SetupVaultDialog>(choice("create"));
    auto c = controller();
    EXPECT_EQ(outcome_text(open(c)), "Could not read existing notes: " + io_error_text(errno_code(EIO)));
    // Cleared so that the next case gets past reading the notes and reaches the words dialog.
    faults.read_errors.clear();
  }
  {  // a main vault appears while the words are shown: it is never replaced
    port = std::make_shared<FlowScriptPort>();
    port->export_target = backup;
    // The hook runs after the flow has found no vault and before it writes one, the gap in which
    // another program could create the file.
    port->on_save_recovery = [&] { write_text(vault_file_path(dir, false), "someone else's"); };
    port->expect<SetupVaultDialog>(choice("create"));
    auto c = controller();
    // EEXIST shows that the write creates the file and refuses to overwrite. The plaintext notes
    // are kept too, because their vault was never stored.
    EXPECT_EQ(outcome_text(open(c)), "Could not write vault: " + io_error_text(errno_code(EEXIST)));
    EXPECT_EQ(read_text(vault_file_path(dir, false)), "someone else's");
    EXPECT_TRUE(fs::exists(platform::notes_json_path(dir)));
  }
}

TEST_F(NewVaultFlowTest, UndeletableNotesAreNoticedAndTheSetUpGoesOn) {
  write_text(platform::notes_json_path(dir), "[\"a\"]");
  faults.remove_errors = {{"notes.json", errno_code(EACCES)}};
  port->export_target = backup;
  port->expect<SetupVaultDialog>(choice("create"));
  // The notice is asked between the set-up choice and the PIN dialogs, which is why it is request
  // 1 below. Failing to delete the notes does not undo the vault that already holds them.
  port->expect<NoticeDialog>(DialogCancelled{});
  expect_pin_setup();
  auto c = controller();
  auto outcome = open(c);
  ASSERT_TRUE(outcome && *outcome) << outcome_text(outcome);
  auto notice = std::get<NoticeDialog>(port->requests().at(1));
  EXPECT_EQ(notice.title, "The original plaintext notes are still on disk");
  EXPECT_EQ(notice.message, io_error_text(errno_code(EACCES)));
  EXPECT_TRUE(fs::exists(platform::notes_json_path(dir)));
}

TEST_F(NewVaultFlowTest, CancelledPinSetUpLeavesAVaultThatAsksForThePhraseNextTime) {
  write_text(platform::notes_json_path(dir), "[\"a\"]");
  port->export_target = backup;
  port->expect<SetupVaultDialog>(choice("create"));
  port->expect<SetupMainPinDialog>(DialogCancelled{});
  auto c = controller();
  EXPECT_EQ(outcome_text(open(c)), "nothing");
  // The vault is written and the notes are removed before the PIN is asked, so cancelling leaves a
  // vault without an unlock configuration. The missing configuration is what makes the next run
  // ask for the phrase.
  EXPECT_EQ(data_files(), std::vector<std::string>{"notebook.tarnixvault"});
  EXPECT_TRUE(fs::exists(backup));

  // Copied before the port is replaced, because the view points into words that the old port owns.
  auto phrase = SecureString(port->shown_words.back().view());
  port = std::make_shared<FlowScriptPort>();
  port->expect<RecoveryEntryDialog>(typed(phrase.view()));
  expect_pin_setup();
  auto c2 = controller();
  auto outcome = open(c2);
  ASSERT_TRUE(outcome && *outcome) << outcome_text(outcome);
  EXPECT_EQ(std::get<RecoveryEntryDialog>(port->requests()[0]).title, "Unlock your existing vault");
}

}  // namespace
}  // namespace tarnix::desktop::testing
