// The Recovery Key card: verifying a written-down phrase (and keeping a
// sealed copy of it) and revealing it after the owner check.
#include "desktop/flows/recovery_commands.hpp"

#include "core/vault/recovery.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/save_queue.hpp"
#include "flow_script_port.hpp"
#include "flows_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;

// Exercises the two commands of the recovery card on a controller whose vault is already open.
// Verifying takes a typed phrase from the dialog port, tests it against the vault and may add a
// sealed copy to the file; revealing asks the owner check first and passes the words to the port
// after it succeeds. ScriptedOwner answers that check at once and records the reason given, while
// HeldOwner blocks until the test lets it go. Dialog answers must be scripted before the command
// runs. During a reveal sensitive_display_open is set in the controller state, and the tests
// expect it cleared after success, failure and abort.
class ScriptedOwner final : public platform::OwnerAuthenticator {
 public:
  platform::PlatformStatus authenticate_owner(std::string_view reason) override {
    std::lock_guard guard(mutex);
    // Recorded before the throw, so a check that throws still shows up as asked.
    reasons.emplace_back(reason);
    if (throws) throw std::runtime_error("lost");
    return answer;
  }
  std::mutex mutex;
  std::vector<std::string> reasons;
  // Left at its default, this stands for a passed check.
  platform::PlatformStatus answer;
  bool throws = false;
};

class RecoveryCommandsTest : public FlowsTest {
 protected:
  // Keeps the phrase in plain text beside the vault, because the document holds at most a sealed
  // copy of it.
  struct PhraseVault {
    NotebookVault document;
    VaultKey key;
    std::string phrase;
  };
  // A vault with a known phrase; without its sealed copy when asked.
  PhraseVault phrase_vault(std::string_view plain, bool backup) {
    auto key = new_vault_key();
    auto made = create_vault_with_new_phrase(bytes_of(plain), key);
    EXPECT_TRUE(made);
    // Dropped before the file is written, so that the file and the returned document agree.
    if (!backup) made->vault.sealed_recovery.reset();
    // Each call writes to the same main vault path, so the vault made last is the one on disk.
    EXPECT_TRUE(platform::write_file_atomically(vault_file_path(dir, false),
                                                bytes_of(*encode_vault_document(made->vault)), true));
    return {made->vault, key, std::string(made->phrase.view())};
  }
  std::shared_ptr<Controller> session(const PhraseVault& v, bool decoy = false) {
    auto s = services();
    s.dialogs = port;
    s.owner_authenticator = owner;
    auto c = new_controller(std::move(s), false);
    c->flow_slots().files = faults.files();
    // Opens the vault without any login. The document given here should be the one on disk when a
    // test expects the command to write.
    install_vault(*c, VaultInstall{decoy, v.document, v.key, "", std::nullopt});
    return c;
  }
  std::vector<NoticeDialog> notices() {
    std::vector<NoticeDialog> out;
    for (const auto& r : port->requests())
      if (const auto* n = std::get_if<NoticeDialog>(&r)) out.push_back(*n);
    return out;
  }
  static DialogResponse typed(std::string text) { return DialogText{SecureString(text)}; }

  std::shared_ptr<FlowScriptPort> port = std::make_shared<FlowScriptPort>();
  std::shared_ptr<ScriptedOwner> owner = std::make_shared<ScriptedOwner>();
};

TEST_F(RecoveryCommandsTest, VerifyWithABackupNeverWrites) {
  auto v = phrase_vault("", true);
  auto c = session(v);
  const auto before = read_text(vault_file_path(dir, false));
  // The spaces around the phrase must not keep it from matching.
  port->expect<RecoveryEntryDialog>(typed("  " + v.phrase + " "));
  port->expect<NoticeDialog>(DialogConfirmed{true});
  run(done(run_verify_recovery(c)));
  auto entry = std::get<RecoveryEntryDialog>(port->requests().front());
  EXPECT_EQ(entry.title, "Verify your saved recovery key");
  EXPECT_EQ(entry.action_title, "Verify");
  EXPECT_TRUE(entry.verify_only);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].title, "Recovery key matches this vault");
  EXPECT_EQ(notices()[0].message, "Your saved recovery key unlocks this vault.");
  EXPECT_FALSE(notices()[0].is_error);
  // The copy is already there, so the command has nothing to store and the file stays the same
  // byte for byte.
  EXPECT_EQ(read_text(vault_file_path(dir, false)), before);
  // Verifying must not leave a recovery session behind, as nothing is being recovered.
  EXPECT_FALSE(c->flow_slots().recovery_session.lock()->has_value());
}

TEST_F(RecoveryCommandsTest, VerifyStoresTheBackupAfterTheQueuedEdit) {
  auto v = phrase_vault(state_json(notebook({})), false);
  auto c = session(v);
  // The edit is still in the save queue when the command starts. The backup has to be added on top
  // of it; written from the document as first opened, it would lose the note.
  enqueue_save(*c, snapshot_payload({make_note(std::string(32, 'a'), "queued")}), SaveKind::full_snapshot);
  port->expect<RecoveryEntryDialog>(typed(v.phrase));
  port->expect<NoticeDialog>(DialogConfirmed{true});
  run(done(run_verify_recovery(c)));
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].message,
            "Your saved recovery key is valid and can now be viewed from Recovery Key after authenticating.");
  auto stored = read_vault_file(vault_file_path(dir, false));
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->sealed_recovery);
  // The open document carries the same sealed copy as the file, so memory and disk do not drift
  // apart.
  EXPECT_EQ(c->current_vault_document()->sealed_recovery, stored->sealed_recovery);
  // The result has two levels: the call must succeed, and it must have found words.
  auto words = reveal_recovery_words(*stored, v.key);
  ASSERT_TRUE(words && *words);
  EXPECT_EQ(join_recovery_words(**words).view(), v.phrase);
  auto state = read_file_state(vault_file_path(dir, false), v.key);
  ASSERT_TRUE(state);
  // The queued note is in the file together with the sealed copy, so neither write undid the
  // other.
  EXPECT_EQ(titles(*state), std::vector<std::string>{"queued"});
}

TEST_F(RecoveryCommandsTest, VerifyEndsSilentlyWithoutAMatch) {
  auto v = phrase_vault("", false);
  auto other = phrase_vault("", true);
  // Making the other vault replaced the file, so a new v is made last. It has a new key and
  // phrase, and the sessions below use these.
  v = phrase_vault("", false);  // the file holds v again
  const auto before = read_text(vault_file_path(dir, false));
  // No answer, a well-formed phrase that belongs to another vault, and text that is no phrase. No
  // notice is scripted for any of them.
  const std::vector<DialogResponse> answers = {DialogCancelled{}, typed(other.phrase), typed("not words")};
  for (const auto& answer : answers) {
    auto c = session(v);
    port->expect<RecoveryEntryDialog>(answer);
    run(done(run_verify_recovery(c)));
    EXPECT_FALSE(c->flow_slots().recovery_session.lock()->has_value());
  }
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(read_text(vault_file_path(dir, false)), before);
}

TEST_F(RecoveryCommandsTest, NothingHappensWithoutAnOpenMainVault) {
  auto v = phrase_vault("", true);
  // Each entry changes one field of an otherwise open main vault, so each condition has to stop
  // both commands on its own.
  const std::vector<std::function<void(ControllerState&)>> locked = {
      [](ControllerState& s) { s.launch_draft = true; },
      [](ControllerState& s) { s.closing = true; },
      [](ControllerState& s) { s.decoy_active = true; },
      [](ControllerState& s) { s.vault_key.reset(); },
  };
  for (std::size_t i = 0; i < locked.size(); ++i) {
    SCOPED_TRACE(i);
    auto c = session(v);
    // The lock is released at the end of this statement, before the commands need the state
    // themselves.
    locked[i](*c->state().lock());
    run(done(run_verify_recovery(c)));
    run(done(run_reveal_recovery(c)));
    EXPECT_FALSE(c->state().lock()->sensitive_display_open);
  }
  EXPECT_TRUE(port->requests().empty());
  EXPECT_TRUE(owner->reasons.empty());
}

TEST_F(RecoveryCommandsTest, RevealFollowsTheOwnerCheck) {
  auto v = phrase_vault("", true);
  struct Case {
    std::optional<platform::PlatformError> error;
    bool throws;
    std::optional<std::string> notice_title;
    bool shown;
  };
  // A passed check shows the words. A cancelled one ends without a notice, since the user chose
  // it. An unavailable check and one that throws each get a notice, with different titles.
  const Case cases[] = {
      {std::nullopt, false, std::nullopt, true},
      {platform::PlatformError::canceled(), false, std::nullopt, false},
      {platform::PlatformError::unavailable("No owner check here."), false,
       "Could not authenticate to view your recovery key", false},
      {std::nullopt, true, "Authentication error", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.notice_title.value_or("-"));
    // The port and the owner are shared by the cases and their records add up, so each case is
    // measured against the counts from before it.
    auto before_notices = notices().size();
    auto before_reveals = port->reveals().size();
    owner->answer =
        k.error ? platform::PlatformStatus(std::unexpected(*k.error)) : platform::PlatformStatus();
    owner->throws = k.throws;
    if (k.notice_title) port->expect<NoticeDialog>(DialogConfirmed{true});
    auto c = session(v);
    run(done(run_reveal_recovery(c)));
    // Holds for the throwing check too, as the reason is recorded first.
    EXPECT_EQ(owner->reasons.back(), "View your Notebook recovery phrase");
    EXPECT_FALSE(c->state().lock()->sensitive_display_open);
    EXPECT_EQ(port->reveals().size(), before_reveals + (k.shown ? 1 : 0));
    if (k.notice_title) {
      ASSERT_EQ(notices().size(), before_notices + 1);
      EXPECT_EQ(notices().back().title, *k.notice_title);
      EXPECT_TRUE(notices().back().is_error);
      // Only a returned error has a text known here; for the thrown one the title is checked and
      // the message left open.
      if (k.error) {
        EXPECT_EQ(notices().back().message, "No owner check here.");
      }
    } else {
      EXPECT_EQ(notices().size(), before_notices);
    }
  }
  // One case showed the words, the first, so the front entry is its reveal.
  auto shown = port->reveals().front();
  ASSERT_TRUE(shown.words);
  std::string joined;
  for (const auto& w : *shown.words) joined += (joined.empty() ? "" : " ") + w;
  EXPECT_EQ(joined, v.phrase);
  EXPECT_FALSE(shown.legacy);
  EXPECT_EQ(shown.fingerprint, vault_fingerprint(v.document, v.key));
}

TEST_F(RecoveryCommandsTest, RevealOfALegacyCodeAndOfNoBackup) {
  const std::string code(64, 'a');
  auto key = new_vault_key();
  // The code is stored with its first two letters in upper case. The reveal below is compared with
  // the lower-case form, so it has to normalise the letters.
  auto legacy = *create_vault_document(bytes_of(""), key, "AA" + code.substr(2));
  auto c = new_controller(services(), false);
  {
    auto s = services();
    s.dialogs = port;
    s.owner_authenticator = owner;
    c = new_controller(std::move(s), false);
  }
  install_vault(*c, VaultInstall{false, legacy, key, "", std::nullopt});
  run(done(run_reveal_recovery(c)));
  ASSERT_EQ(port->reveals().size(), 1u);
  EXPECT_FALSE(port->reveals()[0].words);
  EXPECT_EQ(port->reveals()[0].legacy, code);

  auto bare = legacy;
  // Without a sealed copy there is nothing to show: the number of reveals stays at 1, and the
  // display flag must not stay set.
  bare.sealed_recovery.reset();
  install_vault(*c, VaultInstall{false, bare, key, "", std::nullopt});
  run(done(run_reveal_recovery(c)));
  EXPECT_EQ(port->reveals().size(), 1u);
  EXPECT_FALSE(c->state().lock()->sensitive_display_open);
}

TEST_F(RecoveryCommandsTest, ASecondRevealWhileADisplayIsOpenDoesNothing) {
  auto v = phrase_vault("", true);
  auto c = session(v);
  // Stands for a display opened by an earlier reveal. The second one has to return before it asks
  // the owner, and must leave the flag alone because it did not set it.
  c->state().lock()->sensitive_display_open = true;
  run(done(run_reveal_recovery(c)));
  EXPECT_TRUE(owner->reasons.empty());
  EXPECT_TRUE(port->reveals().empty());
  EXPECT_TRUE(c->state().lock()->sensitive_display_open);
}

}  // namespace
}  // namespace tarnix::desktop::testing

namespace tarnix::desktop::testing {
namespace {

// The owner check that waits until it is let go.
class HeldOwner final : public platform::OwnerAuthenticator {
 public:
  platform::PlatformStatus authenticate_owner(std::string_view) override {
    std::unique_lock guard(mutex);
    // Set before the wait, so that the test can tell when the command has reached the check.
    asked = true;
    cv.notify_all();
    // Waiting gives up the mutex, which lets the test take it and set released. The condition also
    // covers a wake-up without cause and a release that comes before the wait.
    cv.wait(guard, [&] { return released; });
    return std::unexpected(platform::PlatformError::canceled());
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool asked = false;
  bool released = false;
};

TEST_F(RecoveryCommandsTest, AnAbortedRevealClearsTheDisplayFlag) {
  auto v = phrase_vault("", true);
  auto held = std::make_shared<HeldOwner>();
  auto s = services();
  s.dialogs = port;
  s.owner_authenticator = held;
  auto c = new_controller(std::move(s), false);
  install_vault(*c, VaultInstall{false, v.document, v.key, "", std::nullopt});
  // Spawned instead of run to its end, because the test has to act while the command is in the
  // middle of the owner check.
  auto task = runtime->spawn(run_reveal_recovery(c));
  {
    std::unique_lock guard(held->mutex);
    // Returns once the check has begun. Without this the abort could come before the command had
    // set the flag, and the test would prove nothing.
    held->cv.wait(guard, [&] { return held->asked; });
  }
  EXPECT_TRUE(c->state().lock()->sensitive_display_open);
  task.abort();
  {
    std::lock_guard guard(held->mutex);
    // Aborting the task does not end a call that is blocked in the check, so the check is let go
    // before the test waits for the task.
    held->released = true;
    held->cv.notify_all();
  }
  task.wait();
  // The command did not get as far as a reveal, yet the flag is false again. Left set, it would
  // turn away later reveals, as the test before this one shows.
  EXPECT_FALSE(c->state().lock()->sensitive_display_open);
  EXPECT_TRUE(port->reveals().empty());
}

}  // namespace
}  // namespace tarnix::desktop::testing
