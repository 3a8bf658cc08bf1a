// The save queue and its worker on a real runtime and real vault files.
#include "desktop/controller/save_queue.hpp"

#include "controller_fixture.hpp"
#include "desktop/controller/save_batch.hpp"
#include "desktop/controller/save_failure.hpp"
#include "desktop/controller/save_retry.hpp"
#include "desktop/controller/vault_lifecycle.hpp"

namespace tarnix::desktop::testing {
namespace {

// Holds the next save job at its start until released.
struct JobGate {
  std::atomic<bool> armed{false};
  std::atomic<bool> fail{false};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  void on_job() {
    if (fail.exchange(false)) throw std::runtime_error("job fault");
    if (!armed.exchange(false)) return;
    entered.set_value();
    released.wait();
  }
};

class SaveQueueTest : public ControllerTest {
 protected:
  std::shared_ptr<Controller> make_gated_controller() {
    auto s = services();
    s.on_save_job_start = [gate = gate] { gate->on_job(); };
    return new_controller(std::move(s), true);
  }
  // The worker answers a flush before it shows its status: wait for it to end.
  bool flush(const std::shared_ptr<Controller>& c, bool may_start) {
    bool verdict = run(flush_pending_saves(c, may_start));
    runtime->drain();
    return verdict;
  }
  std::vector<SaveKind> queued_kinds(Controller& c) {
    std::vector<SaveKind> kinds;
    for (const auto& e : c.state().lock()->save_queue) kinds.push_back(e.kind);
    return kinds;
  }
  std::shared_ptr<JobGate> gate = std::make_shared<JobGate>();
};

TEST_F(SaveQueueTest, SaveWithoutAVaultQueuesNothingAndShowsNothing) {
  auto c = make_controller();
  enqueue_save(*c, snapshot_payload({make_note("a", "A")}), SaveKind::full_snapshot);
  runtime->drain();
  EXPECT_TRUE(c->state().lock()->save_queue.empty());
  EXPECT_FALSE(c->state().lock()->save_worker_running);
  EXPECT_TRUE(ui->statuses().empty());
}

TEST_F(SaveQueueTest, FullSnapshotSupersedesWhatIsQueued) {
  auto c = make_controller();
  open_vault(*c, false, notebook({make_note("a", "A")}));
  c->state().lock()->save_worker_running = true;  // as if a worker were busy
  enqueue_save(*c, note_payload(make_note("a", "A1")), SaveKind::single_note);
  enqueue_save(*c, note_payload(make_note("a", "A2")), SaveKind::single_note);
  enqueue_save(*c, snapshot_payload({make_note("a", "S")}), SaveKind::full_snapshot);
  EXPECT_EQ(queued_kinds(*c), std::vector<SaveKind>{SaveKind::full_snapshot});
  enqueue_save(*c, note_payload(make_note("a", "A3")), SaveKind::single_note);
  EXPECT_EQ(queued_kinds(*c), (std::vector<SaveKind>{SaveKind::full_snapshot, SaveKind::single_note}));
  c->state().lock()->save_worker_running = false;
  EXPECT_TRUE(flush(c, true));
  EXPECT_EQ(titles(*read_file_state(dir / "notebook.tarnixvault", *c->copy_vault_key())),
            std::vector<std::string>{"A3"});
  EXPECT_EQ(ui->statuses().back(), kSavedLocally);
}

TEST_F(SaveQueueTest, FailedWriteKeepsTheBatchInFrontOfWhatArrivedMeanwhile) {
  auto c = make_gated_controller();
  open_vault(*c, false, notebook({make_note("a", "A"), make_note("c", "C")}));
  gate->armed = true;
  enqueue_save(*c, note_payload(make_note("a", "A1")), SaveKind::single_note);
  gate->entered.get_future().wait();
  enqueue_save(*c, note_payload(make_note("c", "C1")), SaveKind::single_note);
  // A folder where the vault file was: the atomic rename fails.
  auto path = dir / "notebook.tarnixvault";
  std::filesystem::rename(path, dir / "moved");
  std::filesystem::create_directories(path / "blocker");
  auto verdict = std::async(std::launch::async, [&] { return flush(c, false); });
  while (c->state().lock()->save_waiters.empty()) std::this_thread::yield();
  gate->release.set_value();
  EXPECT_FALSE(verdict.get());
  runtime->drain();  // the worker shows its status after answering the flush
  EXPECT_EQ(ui->statuses().back(), kCouldNotSaveNotes);
  EXPECT_EQ(queued_kinds(*c), (std::vector<SaveKind>{SaveKind::single_note, SaveKind::single_note}));
  // The next flush that may start a worker writes both, in order.
  std::filesystem::remove_all(path);
  std::filesystem::rename(dir / "moved", path);
  EXPECT_TRUE(flush(c, true));
  EXPECT_EQ(titles(*read_file_state(path, *c->copy_vault_key())), (std::vector<std::string>{"A1", "C1"}));
  EXPECT_EQ(ui->statuses().back(), kSavedLocally) << ::testing::PrintToString(ui->statuses());
}

TEST_F(SaveQueueTest, FailedWriteIsDroppedWhenANewerSnapshotHeadsTheQueue) {
  auto c = make_gated_controller();
  open_vault(*c, false, notebook({make_note("a", "A")}));
  gate->armed = true;
  enqueue_save(*c, note_payload(make_note("a", "A1")), SaveKind::single_note);
  gate->entered.get_future().wait();
  enqueue_save(*c, snapshot_payload({make_note("s", "S")}), SaveKind::full_snapshot);
  auto path = dir / "notebook.tarnixvault";
  std::filesystem::rename(path, dir / "moved");
  std::filesystem::create_directories(path / "blocker");
  gate->release.set_value();
  runtime->drain();
  // The single-note batch was dropped for the snapshot, whose own write then failed.
  EXPECT_EQ(queued_kinds(*c), std::vector<SaveKind>{SaveKind::full_snapshot});
  EXPECT_EQ(ui->statuses(), std::vector<std::string>{std::string(kCouldNotSaveNotes)});
  std::filesystem::remove_all(path);
  std::filesystem::rename(dir / "moved", path);
  EXPECT_TRUE(flush(c, true));
  EXPECT_EQ(titles(*read_file_state(path, *c->copy_vault_key())), std::vector<std::string>{"S"});
  EXPECT_EQ(ui->statuses().back(), kSavedLocally);
}

TEST_F(SaveQueueTest, FlushRules) {
  auto c = make_controller();
  EXPECT_TRUE(flush(c, false));
  EXPECT_TRUE(ui->statuses().empty());
  open_vault(*c, false, notebook({make_note("a", "A")}));
  {
    auto state = c->state().lock();
    state->save_queue.push_back(
        PendingSave{snapshot_payload({make_note("a", "B")}), SaveKind::full_snapshot, *state->open_ticket()});
  }
  EXPECT_FALSE(flush(c, false));
  EXPECT_EQ(ui->statuses().back(), kCouldNotSaveNotes);
  EXPECT_EQ(queued_kinds(*c).size(), 1u);
  EXPECT_TRUE(flush(c, true));
  EXPECT_EQ(ui->statuses().back(), kSavedLocally);
}

TEST_F(SaveQueueTest, DecoySaveWritesTheDecoyFile) {
  auto c = make_controller();
  auto decoy = open_vault(*c, true, notebook({make_note("d", "D")}));
  enqueue_save(*c, snapshot_payload({make_note("d", "D1")}), SaveKind::full_snapshot);
  EXPECT_TRUE(flush(c, true));
  EXPECT_EQ(titles(*read_file_state(dir / "notebook-aux.tarnixvault", decoy.key)),
            std::vector<std::string>{"D1"});
  EXPECT_FALSE(std::filesystem::exists(dir / "notebook.tarnixvault"));
  EXPECT_EQ(ui->statuses().back(), kSavedLocally);
}

TEST_F(SaveQueueTest, JobEndingWithoutAResultKeepsTheBatch) {
  auto c = make_gated_controller();
  auto main = open_vault(*c, false, notebook({make_note("a", "A")}));
  gate->fail = true;
  enqueue_save(*c, snapshot_payload({make_note("a", "B")}), SaveKind::full_snapshot);
  runtime->drain();
  EXPECT_EQ(queued_kinds(*c), std::vector<SaveKind>{SaveKind::full_snapshot});
  EXPECT_EQ(ui->statuses().back(), kCouldNotSaveNotes);
  gate->fail = true;
  EXPECT_FALSE(flush(c, true));
  EXPECT_EQ(queued_kinds(*c).size(), 1u);
  EXPECT_TRUE(flush(c, true));
  EXPECT_EQ(titles(*read_file_state(dir / "notebook.tarnixvault", main.key)), std::vector<std::string>{"B"});
}

TEST_F(SaveQueueTest, UnreadableStoredNotesAreNeverReplaced) {
  for (std::string stored :
       {R"({"notes":[{"id":"d","title":"1","body":"","created":1,"updated":1},)"
        R"({"id":"d","title":"2","body":"","created":1,"updated":1}],"sort":"updated"})",
        R"({"notes":[{"id":"d","title":"1","body":"","created":"1","updated":1}],"sort":"x"})"}) {
    auto c = make_controller();
    auto vault = make_vault(stored, dir / "notebook.tarnixvault");
    install_vault(*c, VaultInstall{false, vault.document, vault.key, stored, std::nullopt});
    auto before = read_vault_file(dir / "notebook.tarnixvault");
    enqueue_save(*c, snapshot_payload({make_note("only", "Only")}), SaveKind::full_snapshot);
    runtime->drain();
    EXPECT_EQ(read_vault_file(dir / "notebook.tarnixvault"), before);
    EXPECT_EQ(ui->statuses().back(), kCouldNotSaveNotes);
    EXPECT_EQ(queued_kinds(*c).size(), 1u) << "the worker keeps the batch";
  }
}

TEST_F(SaveQueueTest, SavesOfALockedVaultNeverReachTheNextVault) {
  for (bool with_lock : {true, false}) {
    SCOPED_TRACE(with_lock ? "lock, then open the decoy" : "decoy installed over the main vault");
    auto c = make_gated_controller();
    open_vault(*c, false, notebook({make_note("m", "Main note")}));
    // The main snapshot stays queued: its job fails.
    gate->fail = true;
    enqueue_save(*c, snapshot_payload({make_note("m", "Main secret")}), SaveKind::full_snapshot);
    runtime->drain();
    ASSERT_EQ(queued_kinds(*c).size(), 1u);
    if (with_lock) lock_vault_state(*c);
    auto decoy = open_vault(*c, true, notebook({make_note("d", "Decoy note")}));
    enqueue_save(*c, note_payload(make_note("d", "Decoy edit")), SaveKind::single_note);
    EXPECT_TRUE(flush(c, true));
    auto stored = read_file_state(dir / "notebook-aux.tarnixvault", decoy.key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(titles(*stored), std::vector<std::string>{"Decoy edit"});
    std::filesystem::remove(dir / "notebook-aux.tarnixvault");
  }
}

TEST_F(SaveQueueTest, LockDuringABatchWriteWritesNothingAndShowsNoSaved) {
  auto c = make_gated_controller();
  auto main = open_vault(*c, false, notebook({make_note("a", "A")}));
  auto before = read_vault_file(dir / "notebook.tarnixvault");
  gate->armed = true;
  enqueue_save(*c, snapshot_payload({make_note("a", "B")}), SaveKind::full_snapshot);
  gate->entered.get_future().wait();
  lock_vault_state(*c);
  gate->release.set_value();
  runtime->drain();
  EXPECT_EQ(read_vault_file(dir / "notebook.tarnixvault"), before);
  EXPECT_TRUE(ui->statuses().empty());
  EXPECT_FALSE(c->current_vault_document());
}

// Random saves, a second writer adding marker notes, locks and switches between
// two vaults: no file ever holds the other vault's notes, and every marker and
// every acknowledged save is in its file.
TEST_F(SaveQueueTest, RandomisedWritersKeepEachVaultsNotesInItsOwnFile) {
  auto c = make_controller();
  std::mt19937 random(20261213);
  struct Model {
    bool decoy;
    std::string tag;
    TestVault vault;
    std::vector<Note> notes;
  };
  Model models[2] = {{false, "main", {}, {make_note("main-0", "main 0")}},
                     {true, "decoy", {}, {make_note("decoy-0", "decoy 0")}}};
  for (auto& m : models) m.vault = make_vault(state_json(notebook(m.notes)), vault_file_path(dir, m.decoy));
  int open = -1;
  auto install = [&](int which) {
    auto& m = models[which];
    install_vault(*c, VaultInstall{m.decoy, *read_vault_file(vault_file_path(dir, m.decoy)), m.vault.key,
                                   state_json(notebook(m.notes)), std::nullopt});
    open = which;
  };
  install(0);
  int counter = 0;
  for (int step = 0; step < 60; ++step) {
    int op = static_cast<int>(random() % 6);
    if (open < 0 && op < 4) op = 5;
    if (op <= 1) {  // a snapshot from the page
      auto& m = models[open];
      m.notes.push_back(make_note(m.tag + "-" + std::to_string(++counter), m.tag + " edit"));
      enqueue_save(*c, snapshot_payload(m.notes), SaveKind::full_snapshot);
    } else if (op == 2) {  // one edited note
      auto& m = models[open];
      m.notes.front().title = m.tag + " single " + std::to_string(++counter);
      enqueue_save(*c, note_payload(m.notes.front()), SaveKind::single_note);
    } else if (op == 3) {  // the second writer: flush first, as every whole-vault writer does
      auto& m = models[open];
      ASSERT_TRUE(flush(c, true));
      auto ticket = *c->state().lock()->open_ticket();
      m.notes.push_back(make_note(m.tag + "-marker-" + std::to_string(++counter), m.tag + " marker"));
      auto marker_state = notebook(m.notes);
      auto written = run(platform::run_blocking(
          *pool, [&] { return seal_and_write_vault_state(*c, ticket, marker_state); }));
      ASSERT_TRUE(written && *written);
    } else if (op == 4) {  // lock after a flush that acknowledges the queue
      ASSERT_TRUE(flush(c, true));
      lock_vault_state(*c);
      open = -1;
    } else {  // switch to the other vault (or open one after a lock)
      if (open >= 0) {
        ASSERT_TRUE(flush(c, true));
      }
      install(open == 0 ? 1 : 0);
    }
  }
  if (open >= 0) {
    ASSERT_TRUE(flush(c, true));
  }
  for (auto& m : models) {
    SCOPED_TRACE(m.tag);
    auto stored = read_file_state(vault_file_path(dir, m.decoy), m.vault.key);
    ASSERT_TRUE(stored);
    for (const auto& note : stored->notes) EXPECT_TRUE(note.id->starts_with(m.tag)) << *note.id;
    EXPECT_EQ(titles(*stored), titles(notebook(m.notes)));
  }
}

// The notebook kept from a save stands only for the document it was sealed
// into: after another writer replaced the document, the next save reads the
// stored payload again and keeps that writer's change.
TEST_F(SaveQueueTest, SaveAfterAnotherWriterReadsTheNewDocument) {
  auto c = make_controller();
  auto vault = open_vault(*c, false, notebook({make_note("a", "A"), make_note("b", "B")}));
  enqueue_save(*c, note_payload(make_note("a", "A1")), SaveKind::single_note);
  ASSERT_TRUE(flush(c, true));
  auto ticket = *c->state().lock()->open_ticket();
  ASSERT_TRUE(seal_and_write_vault_state(*c, ticket, notebook({make_note("a", "A1"), make_note("b", "B2")})));
  enqueue_save(*c, note_payload(make_note("a", "A3")), SaveKind::single_note);
  ASSERT_TRUE(flush(c, true));
  auto stored = read_file_state(vault_file_path(dir, false), vault.key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(titles(*stored), (std::vector<std::string>{"A3", "B2"}));
  // And a second save in a row starts from the kept notebook.
  enqueue_save(*c, note_payload(make_note("b", "B4")), SaveKind::single_note);
  ASSERT_TRUE(flush(c, true));
  stored = read_file_state(vault_file_path(dir, false), vault.key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(titles(*stored), (std::vector<std::string>{"A3", "B4"}));
  EXPECT_EQ(c->current_vault_document(), read_vault_file(vault_file_path(dir, false)).value());
}

// A write that failed for a reason that may pass is tried again after a pause
// that grows, with no new save and no flush; the status says "not saved"
// until the edits are written.
TEST_F(SaveQueueTest, AFailedWriteIsTriedAgainAfterAPause) {
  using std::chrono::milliseconds;
  auto c = make_controller();
  auto main = open_vault(*c, false, notebook({make_note("a", "A")}));
  // A folder where the vault file was: the atomic rename fails.
  auto path = dir / "notebook.tarnixvault";
  std::filesystem::rename(path, dir / "moved");
  std::filesystem::create_directories(path / "blocker");
  enqueue_save(*c, note_payload(make_note("a", "A1")), SaveKind::single_note);
  runtime->drain();
  ASSERT_EQ(ui->statuses(), std::vector<std::string>{std::string(kCouldNotSaveNotes)});
  clock->advance(kFirstSaveRetryPause - milliseconds(1));
  runtime->drain();
  EXPECT_EQ(ui->statuses().size(), 1u) << "tried again before the pause was over";
  clock->advance(milliseconds(1));
  runtime->drain();
  ASSERT_EQ(ui->statuses().size(), 2u) << "the failed write was not tried again";
  EXPECT_EQ(ui->statuses().back(), kCouldNotSaveNotes);
  // The second pause is twice the first; the cause has passed meanwhile.
  std::filesystem::remove_all(path);
  std::filesystem::rename(dir / "moved", path);
  clock->advance(kFirstSaveRetryPause);
  runtime->drain();
  EXPECT_EQ(ui->statuses().size(), 2u);
  clock->advance(kFirstSaveRetryPause);
  runtime->drain();
  EXPECT_EQ(ui->statuses().back(), kSavedLocally) << ::testing::PrintToString(ui->statuses());
  EXPECT_EQ(titles(*read_file_state(path, main.key)), std::vector<std::string>{"A1"});
  EXPECT_TRUE(c->state().lock()->save_queue.empty());
}

// A save that would make the vault file pass its size limit is refused with
// both sizes and the room to free on the status line, and in the page's
// notice (never a dialog, which would take the keys of the person typing);
// it is not retried by the clock (only a newer save can make it fit), and the
// edits stay queued until one does. The batch written then takes the notice
// away.
TEST_F(SaveQueueTest, ASaveThatWouldOverfillTheVaultSaysSoWithTheSizes) {
  auto s = services();
  s.vault_write_limit = 64 * 1024;
  auto c = new_controller(std::move(s), true);
  auto main = open_vault(*c, false, notebook({make_note("a", "A")}));
  enqueue_save(*c, note_payload(make_note("a", "Big", "<p>" + std::string(100 * 1024, 'x') + "</p>")),
               SaveKind::single_note);
  runtime->drain();
  ASSERT_EQ(ui->statuses().size(), 1u);
  const std::string told = ui->statuses().back();
  const std::string prefix = "Not saved: the vault would be ";
  const std::string middle = " KB, over its limit of 64 KB. Free at least ";
  const std::string suffix = " KB to store your edits, which are still open.";
  ASSERT_TRUE(told.starts_with(prefix) && told.ends_with(suffix) && told.find(middle) != std::string::npos)
      << told;
  const int would_be = std::stoi(told.substr(prefix.size()));
  const int to_free = std::stoi(told.substr(told.find(middle) + middle.size()));
  EXPECT_GT(would_be, 100) << told;
  EXPECT_GE(to_free, would_be - 64) << told;
  EXPECT_LE(to_free, would_be - 64 + 1) << told;
  const std::uint64_t refused = refused_vault_size(*c);
  EXPECT_GT(refused, 64u * 1024u);
  EXPECT_EQ(ui->vault_full(), (std::vector<std::pair<std::string, std::string>>{
                                  {std::string(kVaultFullTitle), vault_full_message(refused, 64 * 1024)}}));
  EXPECT_EQ(queued_kinds(*c), std::vector<SaveKind>{SaveKind::single_note});
  clock->advance(std::chrono::minutes(5));
  runtime->drain();
  EXPECT_EQ(ui->statuses().size(), 1u) << "a refusal for size was tried again as it was";
  // The picture deleted: the next save carries both, and they fit.
  enqueue_save(*c, note_payload(make_note("a", "Small")), SaveKind::single_note);
  runtime->drain();
  EXPECT_EQ(ui->statuses().back(), kSavedLocally);
  EXPECT_EQ(titles(*read_file_state(dir / "notebook.tarnixvault", main.key)),
            std::vector<std::string>{"Small"});
  EXPECT_EQ(refused_vault_size(*c), 0u);
  ASSERT_EQ(ui->vault_full().size(), 2u);
  EXPECT_EQ(ui->vault_full().back(), (std::pair<std::string, std::string>{}));
}

TEST(SaveFailureTextTest, SizesReadAsPeopleReadThem) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {134'217'728, "128 MB"},
      {134'217'729, "128 MB"},
      {138'936'320, "132.5 MB"},
      {20 * 1024 * 1024 - 1, "19.9 MB"},
      {1024 * 1024, "1 MB"},
      {65'536, "64 KB"},
      {1023, "0 KB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(megabytes_text(bytes), text) << bytes;
  // What to free is rounded up: freeing that much is always enough.
  const std::tuple<std::uint64_t, std::uint64_t, std::string> room[] = {
      {138'936'320, 134'217'728, "4.5 MB"},  // 4,718,592 bytes: exactly 4.5 MB
      {138'936'321, 134'217'728, "4.6 MB"},  // one byte more
      {134'217'729, 134'217'728, "1 KB"},    // one byte over
      {134'217'728 + 1'048'576, 134'217'728, "1 MB"},
      {134'217'728 + 1'048'577, 134'217'728, "1.1 MB"},
      {147'220'071, 134'217'728, "12.5 MB"},  // a byte over 12.4 MB
      {100, 200, "0 KB"},
  };
  for (const auto& [size, limit, text] : room) EXPECT_EQ(room_needed_text(size, limit), text) << size;
  EXPECT_EQ(vault_full_status(138'936'320, 134'217'728),
            "Not saved: the vault would be 132.5 MB, over its limit of 128 MB. Free at least 4.5 MB to store "
            "your edits, which are still open.");
  // The notice, the quit question and the lock's refusal each name the sizes, the room to free and what frees
  // it.
  for (const std::string& text :
       {vault_full_message(138'936'321, 134'217'728), vault_full_quit_detail(138'936'321, 134'217'728),
        vault_full_lock_message(138'936'321, 134'217'728)}) {
    for (const char* part : {"132.5 MB", "128 MB", "at least 4.6 MB", "picture", "Delete version"})
      EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
  }
  EXPECT_NE(vault_full_message(138'936'321, 134'217'728).find("stored as soon as there is room"),
            std::string::npos);
  EXPECT_NE(vault_full_lock_message(138'936'321, 134'217'728).find("locked"), std::string::npos);
}

}  // namespace
}  // namespace tarnix::desktop::testing
