// Saves through the worker to real vault files: each batch's file opens to
// exactly the notes applied, and no vault file above the read limit is written.
#include "controller_fixture.hpp"
#include "desktop/controller/save_queue.hpp"

namespace tarnix::desktop::testing {
namespace {

class VaultSavesTest : public ControllerTest {
 protected:
  bool flush(const std::shared_ptr<Controller>& c) {
    bool verdict = run(flush_pending_saves(c, true));
    runtime->drain();
    return verdict;
  }
};

TEST_F(VaultSavesTest, EachBatchOpensToExactlyTheNotesApplied) {
  auto c = make_controller();
  auto vault = open_vault(*c, false, notebook({make_note("a", "A"), make_note("b", "B")}));
  std::vector<Note> model = {make_note("a", "A"), make_note("b", "B")};
  for (int round = 0; round < 12; ++round) {
    if (round % 3 == 0) {
      model.push_back(make_note("n" + std::to_string(round), "New " + std::to_string(round)));
      enqueue_save(*c, snapshot_payload(model), SaveKind::full_snapshot);
    } else {
      auto& note = model[static_cast<std::size_t>(round) % model.size()];
      note.body = "<p>round " + std::to_string(round) + "</p>";
      enqueue_save(*c, note_payload(note), SaveKind::single_note);
    }
    ASSERT_TRUE(flush(c));
    auto stored = read_file_state(dir / "notebook.tarnixvault", vault.key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->notes, model);
    // The published document is the file's document.
    EXPECT_EQ(*read_vault_file(dir / "notebook.tarnixvault"), *c->current_vault_document());
  }
}

TEST_F(VaultSavesTest, AVaultFileAboveTheLimitIsNeverWritten) {
  // The limit through the controller's seam.
  {
    auto s = services();
    s.vault_write_limit = 4096;
    auto c = new_controller(std::move(s), true);
    auto vault = open_vault(*c, false, notebook({make_note("a", "A")}));
    auto before = read_vault_file(dir / "notebook.tarnixvault");
    enqueue_save(*c, note_payload(make_note("a", "A", std::string(8192, 'x'))), SaveKind::single_note);
    EXPECT_FALSE(flush(c));
    EXPECT_EQ(read_vault_file(dir / "notebook.tarnixvault"), before);
    // The user is told why, with both sizes.
    EXPECT_TRUE(ui->statuses().back().starts_with("Not saved: the vault would be ")) << ui->statuses().back();
    EXPECT_NE(ui->statuses().back().find("over its limit of 4 KB"), std::string::npos)
        << ui->statuses().back();
    EXPECT_EQ(c->state().lock()->save_queue.size(), 1u) << "the edit stays queued";
  }
  // One real-size run: a stored notebook that seals to a file above 128 MiB.
  auto c = make_controller();
  NotebookState big =
      notebook({make_note("big", "Big", std::string(100u << 20, 'y')), make_note("s", "Small")});
  auto json = state_json(big);
  auto vault = make_vault(json);
  install_vault(*c, VaultInstall{false, vault.document, vault.key, std::string(), std::nullopt});
  // The file on disk (the first vault's) is what must survive the refused write.
  auto before = read_vault_file(dir / "notebook.tarnixvault");
  ASSERT_TRUE(before);
  enqueue_save(*c, note_payload(make_note("s", "Small edit")), SaveKind::single_note);
  EXPECT_FALSE(flush(c));
  const std::string told = ui->statuses().back();
  EXPECT_TRUE(told.starts_with("Not saved: the vault would be 1")) << told;
  EXPECT_NE(told.find(" MB, over its limit of 128 MB. Free at least "), std::string::npos) << told;
  EXPECT_TRUE(told.ends_with(" to store your edits, which are still open.")) << told;
  EXPECT_EQ(read_vault_file(dir / "notebook.tarnixvault"), before);
  EXPECT_LE(std::filesystem::file_size(dir / "notebook.tarnixvault"), kVaultFileLimit);
}

// The vault is full: an edit that adds to a note whose older version holds a
// copy of its picture is refused and stays queued. The person deletes that
// version, as the notice says; the note's next save, without the version,
// fits and stores the edit, and nothing of it is lost.
TEST_F(VaultSavesTest, DeletingAVersionOfAFullVaultLetsTheQueuedEditThrough) {
  const std::string picture = "<img src=\"data:image/png;base64," + std::string(24 * 1024, 'A') + "\">";
  Note note = make_note("a", "A", "<p>one</p>" + picture);
  note.history = std::vector<NoteVersion>{NoteVersion{"A", "<p>zero</p>" + picture, 1, std::nullopt}};
  // Room for the vault as it is and a little more, not for a third copy of the picture.
  const std::size_t size_now =
      encode_vault_document(make_vault(state_json(notebook({note}))).document)->size();
  auto s = services();
  s.vault_write_limit = size_now + 8 * 1024;
  auto c = new_controller(std::move(s), true);
  auto vault = open_vault(*c, false, notebook({note}));
  auto before = read_vault_file(dir / "notebook.tarnixvault");

  Note edited = note;
  edited.body = "<p>one, two</p>" + picture + picture;  // the picture put in twice: over the limit
  edited.updated = 3;
  enqueue_save(*c, note_payload(edited), SaveKind::single_note);
  EXPECT_FALSE(flush(c));
  EXPECT_TRUE(ui->statuses().back().starts_with("Not saved: the vault would be ")) << ui->statuses().back();
  EXPECT_EQ(read_vault_file(dir / "notebook.tarnixvault"), before);

  edited.history = std::vector<NoteVersion>{};  // Delete version
  enqueue_save(*c, note_payload(edited), SaveKind::single_note);
  EXPECT_TRUE(flush(c)) << ui->statuses().back();
  auto stored = read_file_state(dir / "notebook.tarnixvault", vault.key);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->notes.size(), 1u);
  EXPECT_TRUE(stored->notes[0].body == edited.body) << "the edit was not stored";
  EXPECT_TRUE(!stored->notes[0].history || stored->notes[0].history->empty());
  EXPECT_TRUE(c->state().lock()->save_queue.empty());
}

}  // namespace
}  // namespace tarnix::desktop::testing
