// The recovery dialog's check and the recovery backup stored through the
// single vault writer.
#include "desktop/flows/recovery_session.hpp"

#include "desktop/controller/save_queue.hpp"
#include "flows_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;

// Creates vaults under fresh keys together with their recovery phrases, types phrases into the
// dialog check and compares the text it answers. The check works on the session installed last on
// the controller, so each case installs its own before asking. A session without a key accepts a
// phrase that unlocks the document; one with a key also wants that phrase to yield the same key.
// The last test holds a save job at its start, asks for a recovery backup meanwhile, and then
// looks in the file for the effects of both.
struct RecoveryVault {
  NotebookVault document;
  VaultKey key;
  std::string phrase;
};

// An empty text will do where the phrase alone matters; the backup test passes notebook JSON
// because it reads the notes back.
RecoveryVault recovery_vault(std::string_view plain) {
  const VaultKey key = new_vault_key();
  auto made = create_vault_with_new_phrase(bytes_of(plain), key);
  return RecoveryVault{made->vault, key, std::string(made->phrase.view())};
}

TEST_F(FlowsTest, RecoveryEntryChecks) {
  auto c = make_flow_controller();
  auto vault = recovery_vault("");
  auto other = recovery_vault("");
  // No session is installed yet, so even the right phrase gets this answer.
  EXPECT_EQ(text(dialog_validate_recovery(*c, vault.phrase)), "Recovery session is no longer active.");

  install_recovery_session(*c, RecoverySession{vault.document, std::nullopt});
  std::string eleven = vault.phrase.substr(0, vault.phrase.rfind(' '));
  // Three outcomes: surrounding blanks are ignored, eleven words are refused as malformed, and a
  // well-formed phrase of another vault fails at unlocking.
  const std::vector<std::pair<std::string, std::string>> unlock_mode = {
      {"  " + vault.phrase + "\n", "ok"},
      {eleven, core_error_text(CoreError(CoreErrorKind::InvalidRecoveryCode))},
      {other.phrase, "Could not unlock the vault. Check the recovery phrase and try again."},
  };
  for (const auto& [entry, expected] : unlock_mode)
    EXPECT_EQ(text(dialog_validate_recovery(*c, entry)), expected);

  // Verify mode: the same document sealed for another key is refused.
  auto rekeyed = create_vault_document({}, other.key, vault.phrase);
  ASSERT_TRUE(rekeyed);
  // The phrase does open this document, but it yields other.key where the session holds vault.key,
  // so the key comparison is what refuses it.
  install_recovery_session(*c, RecoverySession{*rekeyed, vault.key});
  EXPECT_EQ(text(dialog_validate_recovery(*c, vault.phrase)),
            "That recovery key does not match this vault. Check the words and try again.");
  // A payload that opens but is no notebook.
  auto odd = *reseal_vault_payload(vault.document, bytes_of("{\"x\":1}"), vault.key);
  install_recovery_session(*c, RecoverySession{odd, vault.key});
  EXPECT_EQ(text(dialog_validate_recovery(*c, vault.phrase)), "Invalid vault payload structure.");
  // The function beneath the dialog keeps the same rules: a payload that is no notebook or a key
  // that differs fails, a leading blank does not.
  EXPECT_FALSE(unlock_recovery_entry(odd, vault.phrase, vault.key));
  EXPECT_TRUE(unlock_recovery_entry(vault.document, " " + vault.phrase, vault.key));
  EXPECT_FALSE(unlock_recovery_entry(vault.document, vault.phrase, other.key));

  {
    RecoverySessionScope scope(c, RecoverySession{vault.document, std::nullopt});
    EXPECT_EQ(text(dialog_validate_recovery(*c, vault.phrase)), "ok");
  }
  // Leaving the scope empties the slot, so a later entry cannot be checked against a finished
  // session.
  EXPECT_FALSE(*c->flow_slots().recovery_session.lock());
}

TEST_F(FlowsTest, LegacyCodeInEitherCase) {
  auto c = make_flow_controller();
  const std::string code = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const VaultKey key = new_vault_key();
  auto vault = create_vault_document({}, key, code);
  ASSERT_TRUE(vault);
  install_recovery_session(*c, RecoverySession{*vault, key});
  std::string upper = code;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) { return std::toupper(ch); });
  EXPECT_EQ(text(dialog_validate_recovery(*c, code)), "ok");
  EXPECT_EQ(text(dialog_validate_recovery(*c, upper)), "ok");
}

TEST_F(FlowsTest, RecoveryBackupAndARacingSaveBothSurvive) {
  auto vault = recovery_vault(state_json(notebook({make_note("a", "A")})));
  // The file starts without a recovery seal, so finding one at the end proves that the backup was
  // written.
  vault.document.sealed_recovery.reset();
  write_text(vault_file_path(dir, false), *encode_vault_document(vault.document));

  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  auto s = services();
  std::shared_future<void> go = release->get_future().share();
  auto once = std::make_shared<std::atomic<bool>>(false);
  s.on_save_job_start = [entered, go, once] {
    // exchange returns the old value: false for the first job, which waits, and true for later
    // ones, which pass. A second set_value on the promise would throw.
    if (once->exchange(true)) return;
    entered->set_value();
    go.wait();
  };
  auto c = new_controller(std::move(s), false);
  install_vault(*c, VaultInstall{false, vault.document, vault.key,
                                 state_json(notebook({make_note("a", "A")})), std::nullopt});
  const VaultTicket ticket = *c->state().lock()->open_ticket();

  enqueue_save(*c, snapshot_payload({make_note("a", "A"), make_note("b", "B")}), SaveKind::full_snapshot);
  entered->get_future().wait();
  // This must return while the save job is still held, since the release comes only on the next
  // line.
  EXPECT_TRUE(store_recovery_backup(*c, ticket, SecureString(vault.phrase), vault.key));
  release->set_value();
  EXPECT_TRUE(run(flush_pending_saves(c, true)));

  auto file = read_vault_file(vault_file_path(dir, false));
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->sealed_recovery);
  // Note B comes from the save and the seal from the backup; a writer working from an outdated
  // document would lose one of them.
  EXPECT_EQ(titles(*read_file_state(vault_file_path(dir, false), vault.key)),
            (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(c->current_vault_document(), *file);

  // A ticket of a vault no longer open writes nothing.
  const std::string before = read_text(vault_file_path(dir, false));
  lock_vault_state(*c);
  EXPECT_FALSE(store_recovery_backup(*c, ticket, SecureString(vault.phrase), vault.key));
  EXPECT_EQ(read_text(vault_file_path(dir, false)), before);
}

}  // namespace
}  // namespace tarnix::desktop::testing
