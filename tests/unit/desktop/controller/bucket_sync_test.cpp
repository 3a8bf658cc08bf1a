// One bucket run against an in-memory bucket behind the real client, the
// merge of synced notes around the note being edited, and the cursor write-back.
#include "desktop/controller/bucket_sync.hpp"

#include <algorithm>
#include <atomic>

#include "core/sync/object_id.hpp"
#include "core/sync/own_changes.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/sync_merge.hpp"
#include "desktop/controller/sync_vault_write.hpp"
#include "sync_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

class BucketSyncTest : public SyncTest {
 protected:
  BucketSyncInput input_for(const TestVault& vault, bool pull) {
    return BucketSyncInput{settings_for(vault.document.id),
                           vault.document,
                           vault.key,
                           secrets,
                           pull,
                           std::nullopt,
                           bucket,
                           std::nullopt,
                           {}};
  }
  TestVault stored_vault(const NotebookState& state) {
    auto vault = make_vault(state_json(state));
    secrets->store_secret(vault.document.id, "SECRET");
    return vault;
  }
  // The vault with the run's cursor written back (the next run's starting point).
  TestVault with_cursor(const TestVault& vault, const SyncCursor& cursor) {
    return TestVault{with_sync_cursor(vault.document, vault.key, cursor, dir / "v.tarnixvault"), vault.key};
  }
  static SyncCursor cursor_at(std::string checkpoint) {
    SyncCursor cursor;
    cursor.checkpoint = std::move(checkpoint);
    return cursor;
  }
  // A sync controller with `state` open from the main vault file, written for it.
  std::shared_ptr<Controller> open_stored(const NotebookState& state, TestVault& vault) {
    vault = make_vault(state_json(state), vault_file_path(dir, false));
    auto c = make_sync_controller();
    install_vault(*c, VaultInstall{false, vault.document, vault.key, "", settings_for(vault.document.id)});
    return c;
  }
  // The ticket a run starting now holds.
  static SyncRunTicket run_ticket(Controller& c) {
    auto locked = c.state().lock();
    return SyncRunTicket{*locked->open_ticket(), locked->sync_generation};
  }
};

TEST_F(BucketSyncTest, RefusesAnotherVaultAndMissingSecretsWithoutRequests) {
  auto vault = stored_vault(notebook({make_note("a", "A")}));
  auto other = input_for(vault, true);
  other.settings.vault_id = VaultId{};
  auto outcome = run_bucket_sync(std::move(other));
  EXPECT_EQ(outcome.status_text, kBucketOtherVaultText);
  EXPECT_EQ(secrets->loads, 0);

  for (std::string secret : {std::string(), std::string("-")}) {
    if (secret.empty()) {
      secrets->store_secret(vault.document.id, "");
    } else {
      secrets->delete_secret(vault.document.id);
    }
    outcome = run_bucket_sync(input_for(vault, true));
    EXPECT_EQ(outcome.status_text, kMissingCredentialsText);
    EXPECT_FALSE(outcome.local_state);
    EXPECT_TRUE(outcome.stored_objects.empty());
  }
  EXPECT_TRUE(bucket->take_log().empty());
}

TEST_F(BucketSyncTest, FirstRunStoresTheCheckpointFirstAndAnUnchangedPushGivesNoCursor) {
  auto vault = stored_vault(notebook({make_note("a", "A"), make_note("b", "B")}));
  auto first = run_bucket_sync(input_for(vault, false));
  EXPECT_EQ(first.status_text, kPushedText);
  ASSERT_FALSE(first.stored_objects.empty());
  EXPECT_EQ(first.stored_objects.front().name, "Checkpoint.tarnixvault");
  EXPECT_GT(first.stored_objects.front().size, 0u);
  ASSERT_TRUE(first.cursor);
  EXPECT_FALSE(first.local_state);

  auto next = with_cursor(vault, *first.cursor);
  auto second = run_bucket_sync(input_for(next, false));
  EXPECT_EQ(second.status_text, kPushedText);
  EXPECT_FALSE(second.cursor);
  EXPECT_TRUE(second.stored_objects.empty());
}

TEST_F(BucketSyncTest, PullRunReturnsItsSnapshotsAndTheChangesItApplied) {
  auto a = stored_vault(notebook({make_note("a", "A")}));
  auto pushed = run_bucket_sync(input_for(a, true));
  ASSERT_EQ(pushed.status_text, kUpToDateText);
  auto a2 = with_cursor(a, *pushed.pulled_state->sync);

  // Another device of the same vault edits the note and pushes.
  auto b_state = read_vault_state(a2.document, a2.key, a2.document.id);
  ASSERT_TRUE(b_state);
  b_state->notes[0].title = "A from B";
  b_state->notes[0].updated = 99;
  auto b_written = seal_notebook_into(*b_state, a2.document, a2.key, dir / "b.tarnixvault", kVaultFileLimit);
  ASSERT_TRUE(b_written);
  auto b_run = run_bucket_sync(input_for(TestVault{*b_written, a2.key}, false));
  ASSERT_EQ(b_run.status_text, kPushedText);

  auto pulled = run_bucket_sync(input_for(a2, true));
  EXPECT_EQ(pulled.status_text, kUpToDateText);
  ASSERT_TRUE(pulled.local_state && pulled.pushed_state && pulled.pulled_state);
  EXPECT_EQ(pulled.local_state->notes[0].title, "A");
  EXPECT_EQ(pulled.pulled_state->notes[0].title, "A from B");
  std::set<std::string> expected;
  for (const auto& id : pulled.pulled_state->sync->applied) {
    if (!pulled.pushed_state->sync->applied.contains(id)) expected.insert(id);
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(pulled.pulled_change_ids, expected);
}

TEST_F(BucketSyncTest, FailedPullKeepsTheSnapshotsTakenAndTheObjectsStored) {
  auto a = stored_vault(notebook({make_note("a", "A")}));
  auto first = run_bucket_sync(input_for(a, false));
  auto a2 = with_cursor(a, *first.cursor);
  auto state = read_vault_state(a2.document, a2.key, a2.document.id);
  state->notes[0].title = "A2";
  state->notes[0].updated = 50;
  auto edited = seal_notebook_into(*state, a2.document, a2.key, dir / "e.tarnixvault", kVaultFileLimit);
  ASSERT_TRUE(edited);
  bool pushed_seen = false;
  bucket->fault = [&](const testing_support::BucketRequest& r) {
    if (r.method == "PUT") pushed_seen = true;
    // Every listing after the push fails: the pull cannot list changes.
    return pushed_seen && r.listing ? testing_support::BucketFault::Status500
                                    : testing_support::BucketFault::None;
  };
  auto outcome = run_bucket_sync(input_for(TestVault{*edited, a2.key}, true));
  EXPECT_TRUE(outcome.status_text.starts_with(kSyncErrorPrefix)) << outcome.status_text;
  EXPECT_TRUE(outcome.local_state);
  EXPECT_TRUE(outcome.pushed_state);
  EXPECT_FALSE(outcome.pulled_state);
  ASSERT_FALSE(outcome.stored_objects.empty());
  EXPECT_TRUE(outcome.stored_objects.back().name.ends_with(".tarnixchange"));
}

// Answers the first read of an object whose name ends with `name` as missing;
// every other request goes to the bucket.
class AnswersMissingOnce final : public S3Transport {
 public:
  AnswersMissingOnce(std::shared_ptr<S3Transport> bucket, std::string name)
      : bucket_(std::move(bucket)), name_(std::move(name)) {}
  std::expected<S3Response, CoreError> send_s3_request(const S3Request& request) override {
    if (request.method == "GET" && request.url.path().ends_with(name_) && !answered_.exchange(true))
      return S3Response{404, {}, {}};
    return bucket_->send_s3_request(request);
  }

 private:
  std::shared_ptr<S3Transport> bucket_;
  std::string name_;
  std::atomic<bool> answered_{false};
};

// A dead run stored X's edit; X is deleted since. The bucket answers the
// next run's take that the record is missing and leaves it out of the
// take's listing, then lists it to the pull: taken for another device's
// record, it would bring X back. The run keeps nothing; X stays deleted.
TEST_F(BucketSyncTest, AnOwnRecordListedOnlyToThePullKeepsNothingOfTheRun) {
  auto vault = stored_vault(notebook({}));
  // One run of a device, its result kept as the program keeps it.
  auto sync = [&](NotebookState& state, std::shared_ptr<S3Transport> transport) {
    return sync_device(state, vault, settings_for(vault.document.id), secrets, std::move(transport));
  };
  NotebookState a = notebook({make_note("k", "K"), make_note("x", "X")});
  ASSERT_TRUE(sync(a, bucket));
  NotebookState b = a;
  ASSERT_TRUE(sync(b, bucket));

  a.notes[1].title = "X edited";
  a.notes[1].updated = 3;
  bucket->fault = [](const testing_support::BucketRequest& r) {
    return r.method == "PUT" ? testing_support::BucketFault::StoreThenLose
                             : testing_support::BucketFault::None;
  };
  EXPECT_FALSE(sync(a, bucket));
  ASSERT_EQ(a.own_changes.size(), 1u);
  const std::string lost = a.own_changes[0];
  a.notes.pop_back();

  // The record is the newest object: the run's first listing leaves it out.
  bool omitted = false;
  bucket->fault = [&](const testing_support::BucketRequest& r) {
    if (!r.listing || omitted) return testing_support::BucketFault::None;
    omitted = true;
    return testing_support::BucketFault::ListOmitNewest;
  };
  EXPECT_FALSE(sync(a, std::make_shared<AnswersMissingOnce>(bucket, change_object_name(lost))));
  bucket->fault = nullptr;
  EXPECT_TRUE(omitted);
  EXPECT_EQ(note_ids(a), std::vector<std::string>{"k"});

  for (NotebookState* device : {&a, &b, &a}) ASSERT_TRUE(sync(*device, bucket));
  EXPECT_EQ(note_ids(a), std::vector<std::string>{"k"});
  EXPECT_EQ(note_ids(b), std::vector<std::string>{"k"});
  EXPECT_TRUE(a.own_changes.empty());
}

// ---- merge ----

SyncVersion version(std::string note, std::string revision,
                    std::optional<std::vector<std::string>> revisions = {}) {
  return SyncVersion{std::move(note), std::move(revision), "digest-" + note, std::move(revisions)};
}

TEST(MergeSyncedNotes, RevisionIdsOfSkipEmptyTexts) {
  EXPECT_TRUE(revision_ids_of(nullptr).empty());
  auto v = version("n", "r1", std::vector<std::string>{"", "r2", "r1"});
  EXPECT_EQ(revision_ids_of(&v), (std::set<std::string>{"r1", "r2"}));
  auto empty = version("n", "");
  EXPECT_TRUE(revision_ids_of(&empty).empty());
}

TEST(MergeSyncedNotes, KeepsTheOpenNoteAndForgetsItsNewRevisions) {
  NotebookState synced = notebook({make_note("a", "A remote"), make_note("b", "B remote")});
  SyncCursor before;
  before.notes["a"] = version("a", "r1");
  before.applied = {"r1", "x"};
  SyncCursor after = before;
  after.notes["a"] = version("a", "r2", std::vector<std::string>{"r2", ""});
  after.applied.insert("r2");
  after.revision_index = RevisionIndex{};
  after.revision_index->changes["r2"] = RevisionIndexEntry{};
  after.revision_index->changes["x"] = RevisionIndexEntry{};
  synced.sync = after;
  auto local = make_note("a", "A local");

  auto merged = merge_synced_notes(synced, before, "a", local);
  EXPECT_EQ(titles(NotebookState{merged.notes, "", {}}), (std::vector<std::string>{"A local", "B remote"}));
  ASSERT_TRUE(merged.cursor);
  EXPECT_EQ(merged.cursor->notes.at("a"), before.notes.at("a"));
  EXPECT_EQ(merged.cursor->applied, (std::set<std::string>{"r1", "x"}));
  EXPECT_EQ(merged.cursor->revision_index->changes.size(), 1u);
  EXPECT_TRUE(merged.cursor->revision_index->changes.contains("x"));
}

TEST(MergeSyncedNotes, Cases) {
  SyncCursor with_a;
  with_a.notes["a"] = version("a", "r1");
  SyncCursor learnt = with_a;
  learnt.notes["a"] = version("a", "r9");
  learnt.applied = {"r9"};
  struct Row {
    std::string name;
    std::optional<SyncCursor> synced_cursor, before;
    std::string open_id;
    std::vector<std::string> titles;
    std::optional<SyncCursor> cursor;
  };
  SyncCursor forgot = learnt;
  forgot.notes.erase("a");
  forgot.applied.clear();
  const std::vector<Row> rows = {
      {"absent note is appended", with_a, with_a, "new", {"A remote", "B remote", "open"}, with_a},
      {"unchanged version keeps the synced cursor", with_a, with_a, "a", {"open", "B remote"}, with_a},
      {"no synced cursor gives the cursor before", std::nullopt, with_a, "a", {"open", "B remote"}, with_a},
      {"no cursor at all", std::nullopt, std::nullopt, "a", {"open", "B remote"}, std::nullopt},
      {"version learnt with none before is removed", learnt, std::nullopt, "a", {"open", "B remote"}, forgot},
  };
  for (const auto& row : rows) {
    NotebookState synced = notebook({make_note("a", "A remote"), make_note("b", "B remote")});
    synced.sync = row.synced_cursor;
    auto merged = merge_synced_notes(synced, row.before, row.open_id, make_note(row.open_id, "open"));
    EXPECT_EQ(titles(NotebookState{merged.notes, "", {}}), row.titles) << row.name;
    EXPECT_EQ(merged.cursor, row.cursor) << row.name;
  }
}

// ---- cursor write-back ----

// The cursor write of a quiet run, as the run makes it: into the newest
// stored notebook of the open vault, and only while the run still holds.
TEST_F(BucketSyncTest, CursorWriteBackReplacesOnlyTheCursor) {
  NotebookState state = notebook({make_note("a", "A")}, "title");
  state.notes.push_back(make_note("", "no id"));
  state.notes.back().id.reset();
  state.sync = cursor_at("old");
  const auto target = vault_file_path(dir, false);
  TestVault vault;
  auto c = open_stored(state, vault);

  const SyncCursor cursor = cursor_at("new");
  const auto first = run_ticket(*c);
  auto written = store_sync_cursor(*c, first, cursor, {});
  ASSERT_EQ(written.kind, SyncWriteKind::Written) << written.error;
  auto stored = read_file_state(target, vault.key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->sync, cursor);
  EXPECT_EQ(stored->sort, "title");
  EXPECT_EQ(titles(*stored), (std::vector<std::string>{"A", "no id"}));
  EXPECT_TRUE(stored->notes[1].id.has_value());
  const auto after_first = *c->current_vault_document();
  EXPECT_NE(after_first.payload, vault.document.payload);

  // The same cursor again: nothing to write.
  EXPECT_EQ(store_sync_cursor(*c, run_ticket(*c), cursor, {}).kind, SyncWriteKind::NothingToWrite);
  const SyncCursor newer = cursor_at("newer");
  // A run of an earlier sync generation writes nothing.
  ++c->state().lock()->sync_generation;
  EXPECT_EQ(store_sync_cursor(*c, first, newer, {}).kind, SyncWriteKind::Stale);
  EXPECT_EQ(read_file_state(target, vault.key)->sync, cursor);

  // A write that fails leaves the file and the open document as they were.
  auto small = services();
  small.vault_write_limit = 16;
  auto limited = new_controller(small, false);
  install_vault(*limited, VaultInstall{false, after_first, vault.key, "", std::nullopt});
  auto failed = store_sync_cursor(*limited, run_ticket(*limited), newer, {});
  EXPECT_EQ(failed.kind, SyncWriteKind::Failed);
  EXPECT_FALSE(failed.error.empty());
  EXPECT_EQ(read_file_state(target, vault.key)->sync, cursor);
  EXPECT_EQ(*limited->current_vault_document(), after_first);
}

// A run notes the ids of the records it is about to store in the stored
// vault, beside its cursor; the write-back of the run's cursor removes the
// ids the run handled and keeps any other. A run that no longer holds notes nothing.
TEST_F(BucketSyncTest, OwnChangesAreNotedInTheStoredVaultAndLeaveWithTheRunsCursor) {
  NotebookState state = notebook({make_note("a", "A")}, "title");
  const SyncCursor old_cursor = cursor_at("old");
  state.sync = old_cursor;
  const auto target = vault_file_path(dir, false);
  TestVault vault;
  auto c = open_stored(state, vault);
  const std::string a(64, 'a'), b(64, 'b'), x(64, 'e');
  const auto run = run_ticket(*c);
  ASSERT_TRUE(note_own_changes_in_vault(*c, run, {a, b}));
  ASSERT_TRUE(note_own_changes_in_vault(*c, run, {b, x}));
  auto stored = read_file_state(target, vault.key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->own_changes, (std::vector<std::string>{a, b, x}));
  EXPECT_EQ(stored->sync, old_cursor);
  EXPECT_EQ(titles(*stored), std::vector<std::string>{"A"});
  EXPECT_EQ(*c->current_vault_document(), *read_vault_file(target));

  const SyncCursor cursor = cursor_at("new");
  ASSERT_EQ(store_sync_cursor(*c, run, cursor, {a, b}).kind, SyncWriteKind::Written);
  stored = read_file_state(target, vault.key);
  EXPECT_EQ(stored->sync, cursor);
  EXPECT_EQ(stored->own_changes, std::vector<std::string>{x});

  ++c->state().lock()->sync_generation;
  const auto noted = note_own_changes_in_vault(*c, run, {a});
  EXPECT_FALSE(noted);
  EXPECT_EQ(read_file_state(target, vault.key)->own_changes, std::vector<std::string>{x});
}

}  // namespace
}  // namespace tarnix::desktop::testing
