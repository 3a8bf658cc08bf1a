// Sync runs end to end inside the controller: the three roads, applying
// pulled notes, and the single-writer rules, against an in-memory bucket
// behind the real client, with real vault files.
#include "desktop/controller/sync_run.hpp"
#include "core/relay/change_envelope.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/bucket_sync.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_apply.hpp"
#include "desktop/controller/sync_cursor_writeback.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "sync_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

using Kind = BackgroundApplyOutcome::Kind;

// Base for tests that drive whole runs through a controller. A test calls synced_controller first,
// because that sets the key which stored, local_save and other_device_edits need. It then changes
// the bucket through other_device_edits or the open vault through local_save, runs
// sync_and_settle, and compares the status line, the page's calls and the vault file.
class SyncRunTest : public SyncTest {
 protected:
  std::filesystem::path main_file() { return vault_file_path(dir, false); }

  // Uses the same bucket and secret store that sync_services hands to the controller, so a run
  // made by hand and a run of the controller meet in one place. With pull false the run only
  // pushes. The last member, which sync_device fills with a hook that notes own changes, is left
  // at its default.
  BucketSyncInput input_for(const NotebookVault& doc, const VaultKey& key, bool pull) {
    return BucketSyncInput{settings_for(doc.id), doc,    key,          secrets, pull,
                           std::nullopt,         bucket, std::nullopt, {}};
  }

  // A controller whose main vault already synced once (checkpoint and cursor
  // in the bucket and the file), made without the controller's own writes.
  std::shared_ptr<Controller> synced_controller(std::uint64_t write_limit = kVaultFileLimit) {
    // The vault starts with notes a and b, titled A and B. Most expectations below name these two
    // titles, so a change here reaches nearly every test.
    auto base = make_vault(state_json(notebook({make_note("a", "A"), make_note("b", "B")})));
    secrets->store_secret(base.document.id, "SECRET");
    // This first push puts the vault's records in the bucket and yields the cursor. Without it the
    // controller would start as a device that has never synced.
    auto first = run_bucket_sync(input_for(base.document, base.key, false));
    EXPECT_TRUE(first.cursor);
    // Sealing writes the document to the main file and returns the same document, so what
    // install_vault receives below equals what is on disk.
    auto doc = with_sync_cursor(base.document, base.key, *first.cursor, main_file());
    key = base.key;
    auto s = sync_services();
    // The limit binds only the writes of the controller. The setup above has already written the
    // file with kVaultFileLimit, so even a limit of 1 leaves a readable vault to start from.
    s.vault_write_limit = write_limit;
    s.sync_budgets = budgets;
    auto c = new_controller(s, false);
    // The run hook from sync_services looks at the controller through this weak pointer. It is set
    // by hand because new_controller is called directly here, to pass the changed services, and
    // not through make_sync_controller.
    observed = c;
    install_vault(*c, VaultInstall{false, doc, key, "", settings_for(doc.id)});
    return c;
  }

  // Reads and opens the file on disk, not the controller's copy, so an expectation on it proves
  // that a write really happened. The result is dereferenced unchecked, so the file must exist and
  // open with the current key.
  NotebookState stored() { return *read_file_state(main_file(), key); }

  // Another device of the vault changes notes and pushes them.
  void other_device_edits(Controller& c, const std::map<std::string, std::string>& titles_by_id) {
    // The other device starts from the controller's current document and so carries the same sync
    // cursor. Call this after any local save that it should know of.
    auto doc = *c.current_vault_document();
    auto state = read_vault_state(doc, key, doc.id);
    // A fatal assertion in a void helper leaves only the helper. The test that called it goes on,
    // so a failure here can bring further failures after it.
    ASSERT_TRUE(state);
    for (auto& note : state->notes) {
      if (auto it = titles_by_id.find(*note.id); it != titles_by_id.end()) {
        note.title = it->second;
        note.updated = 1000;
      }
    }
    // The other device's vault goes to a file of its own. The main file and the controller's
    // document stay as they were, and the edits can reach them only through the bucket.
    auto other = seal_notebook_into(*state, doc, key, dir / "other.tarnixvault", kVaultFileLimit);
    ASSERT_TRUE(other);
    auto pushed = run_bucket_sync(input_for(*other, key, false));
    ASSERT_EQ(pushed.status_text, kPushedText);
  }

  // A save as the save worker writes it: one note's title changed in the open vault.
  void local_save(Controller& c, const std::string& id, const std::string& title) {
    // The lock lives only for this statement, so it is free again before the vault is read and
    // sealed. The ticket names the vault that is open now, and the write at the end is made
    // against it.
    auto ticket = c.state().lock()->open_ticket();
    auto doc = *c.current_vault_document();
    auto state = *read_vault_state(doc, key, doc.id);
    for (auto& note : state.notes) {
      if (*note.id == id) {
        note.title = title;
        note.updated = 2000;
      }
    }
    ASSERT_TRUE(seal_and_write_vault_state(c, *ticket, state));
  }

  // Waits for more than the running flag: a follow-up run or other task may still be live when the
  // first run has ended. A task that sleeps on the virtual clock would keep this waiting until the
  // limit, so tests with such a task use their own condition.
  void sync_and_settle(Controller& c, bool f, bool b, bool g) {
    (void)request_sync(c, f, b, g);
    ASSERT_TRUE(eventually([&] { return !running(c) && runtime->live_tasks() == 0; }));
  }
  // A controller that has shown no text yet gives an empty string, which keeps the comparisons in
  // the tests simple.
  std::string last_status(Controller& c) { return c.last_status_text().value_or(""); }
  std::vector<std::string> stored_titles() { return titles(stored()); }

  VaultKey key;
  // Copied into the services inside synced_controller, so a test must change it before that call.
  // Later changes have no effect on the controller.
  SyncBudgets budgets;
};

// A quiet run has all three options false. It pushes the local save and writes its new cursor, and
// afterwards the document in memory must still equal the file. The empty call list shows that the
// page is not asked anything.
TEST_F(SyncRunTest, QuietRunPushesAndStoresItsCursorThroughTheVaultWriter) {
  auto c = synced_controller();
  local_save(*c, "a", "A local");
  // Taken after the local save, so the later difference can come only from the run and not from
  // the save.
  const auto cursor_before = stored().sync;
  sync_and_settle(*c, false, false, false);
  EXPECT_EQ(started_runs(), std::vector<Options>{Options(false, false, false)});
  EXPECT_EQ(last_status(*c), kPushedText);
  EXPECT_NE(stored().sync, cursor_before);
  EXPECT_EQ(stored_titles(), (std::vector<std::string>{"A local", "B"}));
  EXPECT_EQ(*c->current_vault_document(), *read_vault_file(main_file()));
  EXPECT_TRUE(sync_ui->calls().empty());

  // Nothing new: no cursor, no write.
  const auto writes = c->vault_writer().lock()->writes;
  // The second run finds nothing to push. The writer's counter must stand still, since a write for
  // an unchanged cursor would rewrite the vault file on every quiet run.
  sync_and_settle(*c, false, false, false);
  EXPECT_EQ(c->vault_writer().lock()->writes, writes);
  EXPECT_EQ(last_status(*c), kPushedText);
}

TEST_F(SyncRunTest, QuietRunKeepsASaveThatLandsWhileItRuns) {
  auto c = synced_controller();
  local_save(*c, "a", "A local");
  bool saved = false;
  // The save lands at the first PUT, when the run has already read the vault it is pushing. The
  // flag lets it happen once, or every PUT would save again. The run must then add its cursor to
  // the newer notebook: writing back the state it started with would lose the title of b.
  bucket->before_request = [&](const testing_support::BucketRequest& r) {
    if (r.method == "PUT" && !saved) {
      saved = true;
      local_save(*c, "b", "B saved during the run");
    }
  };
  sync_and_settle(*c, false, false, false);
  ASSERT_TRUE(saved);
  EXPECT_EQ(stored_titles(), (std::vector<std::string>{"A local", "B saved during the run"}));
  EXPECT_TRUE(stored().sync);
  EXPECT_EQ(last_status(*c), kPushedText);
}

// Nothing new is in the bucket, so the page calls show only how each road opens. Only the run with
// the first option alone asks beginPull; the other three reach the end without asking the page.
TEST_F(SyncRunTest, TheRoadFollowsTheOptions) {
  struct Row {
    Options options;
    std::vector<std::string> calls;
  };
  // The order matters for the last row. A background run with nothing new leaves the status line
  // alone, so that row finds the text left by the row before it.
  const Row rows[] = {
      {{true, false, false}, {"beginPull"}},
      {{true, true, false}, {}},
      {{true, true, true}, {}},
      {{true, false, true}, {}},
  };
  auto c = synced_controller();
  for (const auto& row : rows) {
    // The rows share one controller and one page double, whose call list keeps growing. Only the
    // calls after this mark belong to the current row.
    const auto before = sync_ui->calls().size();
    sync_and_settle(*c, std::get<0>(row.options), std::get<1>(row.options), std::get<2>(row.options));
    auto calls = sync_ui->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()), row.calls);
    EXPECT_EQ(last_status(*c), kUpToDateText);
  }
  // The double remembers this flag over all the rows, so it proves that at least one of the runs
  // blocked editing, not which one.
  EXPECT_TRUE(sync_ui->block_editing_seen());
}

TEST_F(SyncRunTest, DeclinedPullShowsTheTextAndAQuietRunFollows) {
  auto c = synced_controller();
  sync_ui->begin_pull_answer = false;
  other_device_edits(*c, {{"b", "B other"}});
  bucket->take_log();
  sync_and_settle(*c, true, false, false);
  // The page refused beginPull, so the first run brings nothing, and a run with all options false
  // follows without a further request from the test.
  EXPECT_EQ(started_runs(),
            (std::vector<Options>{Options(true, false, false), Options(false, false, false)}));
  auto statuses = sync_ui->statuses();
  // The whole list is searched and not just the last text, because the quiet run that follows may
  // put its own text on the line.
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), kFinishEditingText), statuses.end());
  EXPECT_EQ(stored_titles(), (std::vector<std::string>{"A", "B"}));  // nothing pulled
}

TEST_F(SyncRunTest, NoBucketRequestAfterAFailedFlushOrWithAnotherVaultsSettings) {
  auto c = synced_controller();
  bucket->take_log();
  // The setup has already loaded the secret once for its first push, so the count is compared with
  // this value and not with zero.
  const int loads = secrets->loads;
  {
    // The block ends the lock before the run starts. Holding it any longer would keep the run, and
    // the polling of the running flag, from reaching the state.
    auto state = c->state().lock();
    state->save_queue.push_back(
        PendingSave{snapshot_payload({make_note("a", "A")}), SaveKind::full_snapshot, *state->open_ticket()});
  }
  sync_and_settle(*c, true, true, false);
  EXPECT_TRUE(bucket->take_log().empty());
  // Emptying the queue removes the first cause, so the second half tests only the settings that
  // name another vault.
  c->state().lock()->save_queue.clear();
  // A default id differs from that of the open vault. The load count checked below shows that the
  // run stops even before it reads the secret, not just before the first request.
  c->state().lock()->sync_settings->vault_id = VaultId{};
  sync_and_settle(*c, true, true, false);
  EXPECT_TRUE(bucket->take_log().empty());
  EXPECT_EQ(secrets->loads, loads);
}

TEST_F(SyncRunTest, AnOutageShowsOnTheStatusLineOnEveryRoadAndTheNextGoodRunClearsIt) {
  auto c = synced_controller();
  bool down = true;
  // The hook reads the flag by reference, so clearing the flag later brings the bucket back
  // without installing another hook.
  bucket->fault = [&](const testing_support::BucketRequest&) {
    return down ? testing_support::BucketFault::Unreachable : testing_support::BucketFault::None;
  };
  const Options roads[] = {{true, true, false}, {false, false, false}, {true, false, true}};
  for (const auto& road : roads) {
    // Resetting the line each time makes every road show the failure itself; otherwise the text
    // from the road before would pass the checks.
    c->set_status("before");
    sync_and_settle(*c, std::get<0>(road), std::get<1>(road), std::get<2>(road));
    const std::string shown = last_status(*c);
    EXPECT_TRUE(shown.starts_with(kSyncErrorPrefix)) << shown;
    EXPECT_NE(shown.find("connection refused"), std::string::npos) << shown;
  }
  EXPECT_EQ(stored_titles(), (std::vector<std::string>{"A", "B"}));
  // The bucket is back: the next background run, with nothing new, replaces the failure.
  down = false;
  // A background run with nothing new normally leaves the line alone, but a shown sync failure is
  // the exception and is replaced. The last part of the test covers the normal case.
  sync_and_settle(*c, true, false, true);
  EXPECT_EQ(last_status(*c), kUpToDateText);
  // A background run with nothing new leaves any other text alone.
  c->set_status("Saved locally");
  sync_and_settle(*c, true, false, true);
  EXPECT_EQ(last_status(*c), "Saved locally");
}

// Of the eight objects two ids remain. The checkpoint and the blob have other endings, the second
// b is a repeat, one id holds a capital, and two have 63 and 65 characters where 64 are needed.
// The result is b, a: the order of first appearance, not sorted.
TEST(ChangeIdsToPublish, OnlyLowerCaseChangeRecordsOnceInOrder) {
  const std::string a(64, 'a'), b(64, 'b');
  std::string upper(64, 'a');
  upper[3] = 'A';
  std::vector<WrittenObject> stored = {{"Checkpoint.tarnixvault", 1}, {b + ".tarnixchange", 1},
                                       {a + ".tarnixchange", 1},      {b + ".tarnixchange", 1},
                                       {upper + ".tarnixchange", 1},  {a.substr(1) + ".tarnixchange", 1},
                                       {a + "0.tarnixchange", 1},     {a + ".tarnixblob", 1}};
  EXPECT_EQ(change_ids_to_publish(stored), (std::vector<std::string>{b, a}));
}

TEST_F(SyncRunTest, PushedChangesArePublishedToTheRelay) {
  auto c = synced_controller();
  auto settings = *c->state().lock()->sync_settings;
  settings.config.notify_url = "ws://127.0.0.1:9";
  c->state().lock()->sync_settings = settings;
  c->state().lock()->main_focused = true;
  // Settings and focus are set first because the subscription is decided from the state as it is
  // at this call. The socket double then stays closed until open is called.
  update_relay_subscription(*c);
  connector->open();
  local_save(*c, "a", "A1");
  local_save(*c, "b", "B1");
  sync_and_settle(*c, false, false, false);
  std::lock_guard guard(connector->last_socket->mutex);
  // Two notes were saved, so two change records are pushed and each is announced once. The exact
  // count also shows that the connection sends no other text.
  EXPECT_EQ(connector->last_socket->sent.size(), 2u);
}

// A run made stale while it talks to the bucket announces none of its change
// records on the connected relay, records and writes nothing, and still ends.
TEST_F(SyncRunTest, StaleRunAnnouncesNothingWritesNothingAndStillEnds) {
  auto c = synced_controller();
  auto settings = *c->state().lock()->sync_settings;
  settings.config.notify_url = "ws://127.0.0.1:9";
  c->state().lock()->sync_settings = settings;
  c->state().lock()->main_focused = true;
  update_relay_subscription(*c);
  connector->open();
  // Without a connected relay the empty list of sent texts at the end would prove nothing, so the
  // connection is checked before the run.
  ASSERT_EQ(relay->get_relay_connection_state(), platform::RelayConnectionState::Connected);
  local_save(*c, "a", "A local");
  const auto file_before = *read_vault_file(main_file());
  bool invalidated = false;
  // The run becomes stale at its first request, so it is already under way and still has the
  // bucket's answers to handle. The flag keeps later requests from doing it again.
  bucket->before_request = [&](const testing_support::BucketRequest&) {
    if (!invalidated) {
      invalidated = true;
      invalidate_sync_generation(*c);
    }
  };
  sync_and_settle(*c, false, false, false);
  EXPECT_TRUE(invalidated);
  EXPECT_FALSE(running(*c));
  EXPECT_EQ(*read_vault_file(main_file()), file_before);
  // Usage must be missing from the settings in memory, and the next check shows that no settings
  // file was written either.
  EXPECT_FALSE(c->state().lock()->sync_settings->usage);
  EXPECT_FALSE(std::filesystem::exists(dir / "sync-settings.json"));
  EXPECT_NE(last_status(*c), kPushedText);
  std::lock_guard guard(connector->last_socket->mutex);
  EXPECT_TRUE(connector->last_socket->sent.empty());
}

// A page busy past the call deadline gives no answer: the pull waits, but the
// status line never says the person is editing.
TEST_F(SyncRunTest, APageThatGivesNoAnswerIsNotTakenForEditing) {
  // The two roads ask the page different questions, so each has its own text for a missing answer.
  // In both cases the pulled title must stay out of the vault file.
  struct Case {
    Options options;
    std::string_view status;
  };
  const Case cases[] = {
      {{true, false, false}, kEditorNoAnswerText},   // Sync Now: no answer to beginPull
      {{true, true, false}, kIncomingNotShownText},  // no answer to canReload before the notes are shown
  };
  for (const auto& row : cases) {
    auto c = synced_controller();
    other_device_edits(*c, {{"b", "B other"}});
    // While this is set the double answers NoAnswer and not No. A code path that treated the two
    // alike would show one of the editing texts counted below.
    sync_ui->silent = true;
    sync_and_settle(*c, std::get<0>(row.options), std::get<1>(row.options), std::get<2>(row.options));
    const auto statuses = sync_ui->statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kFinishEditingText), 0);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kIncomingPendingText), 0);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), row.status), statuses.end());
    EXPECT_EQ(stored_titles(), (std::vector<std::string>{"A", "B"}));  // nothing shown, nothing taken
    sync_ui->silent = false;
  }
}

// ---- applying pulled notes ----

struct ApplyRow {
  std::string name;
  // Passed to request_sync in this order. The rows use two roads: true, true, false in the
  // foreground and true, false, true in the background.
  Options options;
  // When true, another device changes both notes before the run; when false, the bucket holds
  // nothing new.
  bool incoming;
  // This and the next answer matter only to the foreground rows, and the outcome after them only
  // to the background rows.
  bool can_reload;
  bool apply_answer;
  BackgroundApplyOutcome background;
  // Compared with the full list of calls, so an extra question to the page or another order fails
  // the row.
  std::vector<std::string> calls;
  std::vector<std::string> titles;    // stored afterwards
  std::optional<std::string> status;  // none: the status line keeps what it had
  int reloads;
};

// Each row runs in a fixture of its own, so the page's calls and reloads start from nothing and
// can be compared whole.
class ApplyTableTest : public SyncRunTest, public ::testing::WithParamInterface<ApplyRow> {};

TEST_P(ApplyTableTest, Row) {
  const auto& row = GetParam();
  auto c = synced_controller();
  if (row.incoming) other_device_edits(*c, {{"a", "A other"}, {"b", "B other"}});
  sync_ui->can_reload_answer = row.can_reload;
  sync_ui->apply_answer = row.apply_answer;
  sync_ui->background_answer = row.background;
  // A marker no run writes by itself. A row without a status expects to find it again, which
  // proves that the run left the line alone.
  c->set_status("before");
  sync_and_settle(*c, std::get<0>(row.options), std::get<1>(row.options), std::get<2>(row.options));
  EXPECT_EQ(sync_ui->calls(), row.calls);
  EXPECT_EQ(stored_titles(), row.titles);
  EXPECT_EQ(last_status(*c), row.status.value_or("before"));
  EXPECT_EQ(sync_ui->reloads.load(), row.reloads);
  if (row.reloads) {
    auto state = c->state().lock();
    // The reloaded page shows the pulled notes, and once the run is over it
    // does not start up as syncing.
    EXPECT_FALSE(state->initial_syncing);
    EXPECT_NE(state->notebook_json.view().find("A other"), std::string::npos);
  }
}

const BackgroundApplyOutcome kApplied{Kind::Applied, {}};
const std::vector<std::string> kLocal = {"A", "B"};
const std::vector<std::string> kPulled = {"A other", "B other"};

// In the foreground a refused canReload leaves everything for later, while a refused
// applySyncedNotes still stores the notes and reloads the page once. In the background the outcome
// decides what is stored: Applied takes both notes, Partial with b takes a and keeps the local b,
// and Partial with an id the vault does not know, Deferred and Failed store nothing and leave the
// line alone.
INSTANTIATE_TEST_SUITE_P(Rows, ApplyTableTest,
                         ::testing::Values(ApplyRow{"ForegroundNothingNew",
                                                    {true, true, false},
                                                    false,
                                                    true,
                                                    true,
                                                    kApplied,
                                                    {},
                                                    kLocal,
                                                    std::string(kUpToDateText),
                                                    0},
                                           ApplyRow{"ForegroundApplied",
                                                    {true, true, false},
                                                    true,
                                                    true,
                                                    true,
                                                    kApplied,
                                                    {"canReload", "applySyncedNotes"},
                                                    kPulled,
                                                    std::string(kUpToDateText),
                                                    0},
                                           ApplyRow{"ForegroundNotAllowedDefers",
                                                    {true, true, false},
                                                    true,
                                                    false,
                                                    true,
                                                    kApplied,
                                                    {"canReload"},
                                                    kLocal,
                                                    std::string(kIncomingPendingText),
                                                    0},
                                           ApplyRow{"ForegroundEditorDeclinesReloads",
                                                    {true, true, false},
                                                    true,
                                                    true,
                                                    false,
                                                    kApplied,
                                                    {"canReload", "applySyncedNotes"},
                                                    kPulled,
                                                    std::string(kUpToDateText),
                                                    1},
                                           ApplyRow{"BackgroundNothingNew",
                                                    {true, false, true},
                                                    false,
                                                    true,
                                                    true,
                                                    kApplied,
                                                    {},
                                                    kLocal,
                                                    std::nullopt,
                                                    0},
                                           ApplyRow{"BackgroundApplied",
                                                    {true, false, true},
                                                    true,
                                                    true,
                                                    true,
                                                    kApplied,
                                                    {"applyBackgroundSyncedNotes"},
                                                    kPulled,
                                                    std::string(kUpToDateText),
                                                    0},
                                           ApplyRow{"BackgroundPartial",
                                                    {true, false, true},
                                                    true,
                                                    true,
                                                    true,
                                                    BackgroundApplyOutcome{Kind::Partial, "b"},
                                                    {"applyBackgroundSyncedNotes"},
                                                    {"A other", "B"},
                                                    std::string(kUpdatedWhileEditingText),
                                                    0},
                                           ApplyRow{"BackgroundPartialUnknownNote",
                                                    {true, false, true},
                                                    true,
                                                    true,
                                                    true,
                                                    BackgroundApplyOutcome{Kind::Partial, "zz"},
                                                    {"applyBackgroundSyncedNotes"},
                                                    kLocal,
                                                    std::nullopt,
                                                    0},
                                           ApplyRow{"BackgroundDeferred",
                                                    {true, false, true},
                                                    true,
                                                    true,
                                                    true,
                                                    BackgroundApplyOutcome{Kind::Deferred, {}},
                                                    {"applyBackgroundSyncedNotes"},
                                                    kLocal,
                                                    std::nullopt,
                                                    0},
                                           ApplyRow{"BackgroundFailed",
                                                    {true, false, true},
                                                    true,
                                                    true,
                                                    true,
                                                    BackgroundApplyOutcome{Kind::Failed, {}},
                                                    {"applyBackgroundSyncedNotes"},
                                                    kLocal,
                                                    std::nullopt,
                                                    0}),
                         [](const auto& info) { return info.param.name; });

// The first run stores a and holds back b. Nobody edits the bucket in between, so the second run
// can bring b only if the stored cursor does not count b as already pulled. Otherwise the other
// device's title would never arrive here.
TEST_F(SyncRunTest, PartialForgetsTheEditedNotesPulledRevisionSoTheNextRunBringsIt) {
  auto c = synced_controller();
  other_device_edits(*c, {{"a", "A other"}, {"b", "B other"}});
  sync_ui->background_answer = BackgroundApplyOutcome{Kind::Partial, "b"};
  sync_and_settle(*c, true, false, true);
  EXPECT_EQ(stored_titles(), (std::vector<std::string>{"A other", "B"}));
  sync_ui->background_answer = kApplied;
  sync_and_settle(*c, true, false, true);
  EXPECT_EQ(stored_titles(), kPulled);
}

TEST_F(SyncRunTest, ForegroundDefersWhenASaveLandedDuringTheRunAndAQuietRunFollows) {
  auto c = synced_controller();
  other_device_edits(*c, {{"b", "B other"}});
  bool saved = false;
  // The listing is the moment after the run has taken its document and before it has the other
  // device's changes, so the save makes that document out of date.
  bucket->before_request = [&](const testing_support::BucketRequest& r) {
    if (!saved && r.listing) {
      saved = true;
      local_save(*c, "a", "A typed");
    }
  };
  (void)request_sync(*c, true, true, false);
  // Waits for the planned follow-up and not for zero live tasks, because that task sleeps on the
  // virtual clock and only the advance below wakes it.
  ASSERT_TRUE(
      eventually([&] { return !running(*c) && c->state().lock()->sync_after_save_task.has_value(); }));
  EXPECT_TRUE(saved);
  EXPECT_EQ(last_status(*c), kIncomingPendingText);
  EXPECT_EQ(stored_titles(), (std::vector<std::string>{"A typed", "B"}));
  bucket->before_request = {};
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return run_count() == 2 && !running(*c) && runtime->live_tasks() == 0; }));
  EXPECT_EQ(started_runs()[1], Options(false, false, false));
}

// The hook runs after the page has received the notes and before it answers. The run must see the
// newer save when it comes to store its result, and memory and file must still agree afterwards.
TEST_F(SyncRunTest, ASaveDuringTheBackgroundEditorCallIsKept) {
  auto c = synced_controller();
  other_device_edits(*c, {{"b", "B other"}});
  sync_ui->during_apply = [&] { local_save(*c, "a", "A typed during the call"); };
  (void)request_sync(*c, true, false, true);
  ASSERT_TRUE(
      eventually([&] { return !running(*c) && c->state().lock()->sync_after_save_task.has_value(); }));
  EXPECT_EQ(stored_titles()[0], "A typed during the call");
  EXPECT_EQ(*c->current_vault_document(), *read_vault_file(main_file()));
}

TEST_F(SyncRunTest, AVaultSwitchedDuringTheEditorCallIsNotWritten) {
  auto c = synced_controller();
  other_device_edits(*c, {{"b", "B other"}});
  auto other = make_vault(state_json(notebook({make_note("z", "Other vault")})));
  // The file is replaced first and the vault installed after it, so disk and memory already agree
  // on the new vault when the page's answer reaches the old run. That run must then change neither
  // of them.
  sync_ui->during_apply = [&] {
    auto encoded = encode_vault_document(other.document);
    ASSERT_TRUE(platform::write_file_atomically(main_file(), bytes_of(*encoded), true));
    install_vault(*c, VaultInstall{false, other.document, other.key, "", settings_for(other.document.id)});
  };
  sync_and_settle(*c, true, false, true);
  EXPECT_EQ(*read_vault_file(main_file()), other.document);
  EXPECT_EQ(*c->current_vault_document(), other.document);
}

// A background run whose pulled notes the page did not take never leaves a
// line saying the sync is up to date (said by an earlier run, or in place of
// an earlier failure); once a later run brings them, it says so again.
TEST_F(SyncRunTest, ABackgroundRunThatLeavesPulledNotesOutNeverSaysUpToDate) {
  // Each row gives the line before the run, the page's answer and the line expected after it. Only
  // an up to date text or a sync failure is replaced when notes were left out; any other text,
  // such as Saved, stays.
  struct Row {
    const char* name;
    Kind answer;
    std::string before;
    std::string after;
  };
  // It starts with the prefix that the outage test finds on real failure lines; the words after it
  // are free.
  const std::string failure = std::string(kSyncErrorPrefix) + "the bucket could not be reached";
  const std::vector<Row> rows = {
      {"no answer after up to date", Kind::Failed, std::string(kUpToDateText),
       std::string(kIncomingNotShownText)},
      {"no answer after a failure", Kind::Failed, failure, std::string(kIncomingNotShownText)},
      {"editing after up to date", Kind::Deferred, std::string(kUpToDateText),
       std::string(kIncomingPendingText)},
      {"editing after a failure", Kind::Deferred, failure, std::string(kIncomingPendingText)},
      {"another text stays", Kind::Failed, "Saved", "Saved"},
      {"taken after a failure", Kind::Applied, failure, std::string(kUpToDateText)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts with an empty directory and a new bucket. Both must be in place before
    // synced_controller, which pushes to the bucket and hands it to the controller.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    bucket = std::make_shared<testing_support::MemoryBucket>();
    auto c = synced_controller();
    other_device_edits(*c, {{"b", "B other"}});
    sync_ui->background_answer = BackgroundApplyOutcome{row.answer, {}};
    c->set_status_string(row.before);
    sync_and_settle(*c, true, false, true);
    EXPECT_EQ(last_status(*c), row.after);
    const std::vector<std::string> kept = {"A", "B"}, pulled = {"A", "B other"};
    EXPECT_EQ(stored_titles(), row.answer == Kind::Applied ? pulled : kept);
    // An applied row has nothing left to bring, so the second run concerns only the rows where the
    // page did not take the notes.
    if (row.answer == Kind::Applied) continue;
    // The page takes them at the next run.
    sync_ui->background_answer = BackgroundApplyOutcome{Kind::Applied, {}};
    sync_and_settle(*c, true, false, true);
    EXPECT_EQ(stored_titles(), pulled);
    EXPECT_EQ(last_status(*c), kUpToDateText);
  }
}

// The page has already taken the notes when the vault write fails, so this text is the only sign
// that the file still holds the old titles.
TEST_F(SyncRunTest, BackgroundWriteFailureIsShownAfterAppliedOrPartial) {
  for (auto answer : {kApplied, BackgroundApplyOutcome{Kind::Partial, "b"}}) {
    bucket = std::make_shared<testing_support::MemoryBucket>();
    // A limit of 1 is too small for any vault, so every write of this controller fails, while the
    // setup and the other device use the normal limit.
    auto c = synced_controller(/*write_limit=*/1);
    other_device_edits(*c, {{"a", "A other"}, {"b", "B other"}});
    sync_ui->background_answer = answer;
    sync_and_settle(*c, true, false, true);
    EXPECT_EQ(last_status(*c), kCouldNotSaveSyncResults);
    EXPECT_EQ(stored_titles(), kLocal);
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing

namespace tarnix::desktop::testing {
namespace {

// A pull that reaches its budget stores what it brought and the next run
// starts at once, without waiting for a poll (the virtual clock never moves
// here), until the device is up to date.
TEST_F(SyncRunTest, APullThatReachesItsBudgetGoesOnAtOnceUntilUpToDate) {
  constexpr std::size_t kPicture = 20'000;
  // The budget equals three pictures of 20,000 characters. The eight notes below hold 160,000
  // characters of picture data alone, and 160,000 / 60,000 is more than 2, so at least three runs
  // are needed.
  budgets.plaintext = 3 * kPicture;
  auto c = synced_controller();
  auto doc = *c->current_vault_document();
  auto other = read_vault_state(doc, key, doc.id).value();
  for (int i = 0; i < 8; ++i) {
    // Each picture repeats a letter of its own, A to H, so no two bodies are equal and the final
    // comparison would notice notes that were mixed up.
    std::string digits(kPicture, static_cast<char>('A' + i));
    other.notes.push_back(make_note("p" + std::to_string(i), "Picture " + std::to_string(i),
                                    "<img src=\"data:image/png;base64," + digits + "\">"));
  }
  auto sealed = seal_notebook_into(other, doc, key, dir / "other.tarnixvault", kVaultFileLimit);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(run_bucket_sync(input_for(*sealed, key, false)).status_text, kPushedText);

  (void)request_sync(*c, true, false, true);
  // Ten notes are the two of the setup and the eight added ones. Being idle is required as well,
  // so that the status and the list of runs checked below are final.
  ASSERT_TRUE(eventually([&] { return stored().notes.size() == 10 && idle(*c); }))
      << stored().notes.size() << " notes after " << run_count() << " runs";
  EXPECT_GE(run_count(), 3u);
  // Every continuation must keep the options of the first request. A run with other options in the
  // list would mean that something else had started it.
  for (const Options& run : started_runs()) EXPECT_EQ(run, Options(true, false, true));
  EXPECT_EQ(last_status(*c), kUpToDateText);
  auto notes = stored().notes;
  // Both lists are sorted by id because pulled notes need not arrive in the order in which the
  // other device added them.
  std::sort(notes.begin(), notes.end(), [](const Note& x, const Note& y) { return *x.id < *y.id; });
  std::sort(other.notes.begin(), other.notes.end(),
            [](const Note& x, const Note& y) { return *x.id < *y.id; });
  // This has to be fatal: the loop below uses one index for both lists and would read past the end
  // of the shorter one.
  ASSERT_EQ(notes.size(), other.notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i)
    EXPECT_EQ(notes[i].body, other.notes[i].body) << *notes[i].id;
}

}  // namespace
}  // namespace tarnix::desktop::testing
