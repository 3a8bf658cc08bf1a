// The recording store of a sync run and the sync value comparisons.
#include "core/sync/recording_sync_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/s3/s3_client_clone.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/sync_runner.hpp"
#include "core/sync/sync_values.hpp"
#include "engine_fixture.hpp"
#include "tests/support/memory_bucket.hpp"

namespace tarnix {
namespace {

using namespace sync_test;
using testing_support::MemorySyncStore;
using testing_support::StoreFault;
using testing_support::StoreOp;

// Each take_written call drains the list, so a count covers only the objects created since the
// call before it: 1 checkpoint, then 3 changes, then none twice.
TEST(RecordingSyncStore, RecordsCreatedObjectsInPutOrder) {
  auto inner = std::make_shared<MemorySyncStore>();
  auto recording = std::make_shared<RecordingSyncStore>(inner);
  const SyncContext context = make_context(recording);
  ASSERT_TRUE(sync_run(context, state_of({make_note("a", "A", "a", 1, 1), make_note("b", "B", "b", 1, 1)})));
  NotebookState local = sync_run(context, state_of({})).value();  // a second device: adopts, creates nothing
  EXPECT_EQ(recording->take_written().size(), 1u);                // the checkpoint of the first run
  local.notes.push_back(make_note("c", "C", "c", 2, 2));
  local.notes.push_back(make_note("d", "D", "d", 2, 2));
  local.notes.push_back(make_note("e", "E", "e", 2, 2));
  // Only success is checked here, so local still knows c, d and e as unpushed notes. The repeated
  // push further down depends on that.
  ASSERT_TRUE(push_local_changes(context, local));
  const auto written = recording->take_written();
  ASSERT_EQ(written.size(), 3u);
  for (const auto& w : written) {
    EXPECT_TRUE(is_hashed_object_name(w.name, "tarnixchange"));
    // The size is that of the object as stored in the inner store, not that of the note it was
    // made from.
    EXPECT_EQ(w.size, inner->objects().at(w.name).size());
  }
  EXPECT_TRUE(recording->take_written().empty());
  // Pushing the same again from the old state finds every object present.
  ASSERT_TRUE(push_local_changes(context, local));
  EXPECT_TRUE(recording->take_written().empty());
}

// Nothing is drained between the two runs, so one list covers both: the checkpoint of the first
// run, then b, c and the edited a, 1 + 3 = 4. The checkpoint leads because the first run has ended
// before the second starts.
TEST(RecordingSyncStore, FirstCheckpointAndThreeChanges) {
  auto inner = std::make_shared<MemorySyncStore>();
  auto recording = std::make_shared<RecordingSyncStore>(inner);
  const SyncContext context = make_context(recording);
  NotebookState local = state_of({make_note("a", "A", "a", 1, 1)});
  local = sync_run(context, local).value();
  local.notes.push_back(make_note("b", "B", "b", 2, 2));
  local.notes.push_back(make_note("c", "C", "c", 2, 2));
  local.notes[0].body = "edited";
  ASSERT_TRUE(sync_run(context, local));
  const auto written = recording->take_written();
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0].name, "Checkpoint.tarnixvault");
}

TEST(RecordingSyncStore, FailedRunStillReportsItsCreations) {
  auto inner = std::make_shared<MemorySyncStore>();
  auto recording = std::make_shared<RecordingSyncStore>(inner);
  const SyncContext context = make_context(recording);
  NotebookState local = sync_run(context, state_of({})).value();
  // Drops the checkpoint from the list, so that the final count holds creations of the failing
  // push alone.
  recording->take_written();
  for (const char* id : {"a", "b", "c"}) local.notes.push_back(make_note(id, id, id, 1, 1));
  int puts = 0;
  // The counter moves only for puts, because && stops before ++puts on other operations. Puts 1
  // and 2 succeed and put 3 fails, which leaves two creations to report.
  inner->fault = [&](const testing_support::StoreRequest& r) {
    return r.op == StoreOp::Put && ++puts == 3 ? StoreFault::Fail : StoreFault::None;
  };
  const NotebookState before = local;
  ASSERT_FALSE(push_local_changes(context, local));
  // A failed push has to leave its input as it was, so that the caller can push the same state
  // again.
  EXPECT_EQ(local, before);
  EXPECT_EQ(recording->take_written().size(), 2u);
}

// With several stores at a time, puts end in any order; the list still reads
// as the stores made in turn would have made it. The push's first put is held
// until every other has ended.
TEST(RecordingSyncStore, StoresMadeSeveralAtATimeAreListedInTheOrderOfTheirPush) {
  auto start = std::make_shared<MemorySyncStore>();
  NotebookState local = sync_run(make_context(start), state_of({})).value();
  for (const char* id : {"a", "b", "c", "d", "e", "f"}) local.notes.push_back(make_note(id, id, id, 1, 1));
  // Both pushes need a store with the same starting objects. The names from the first push are
  // then valid for picking out and comparing the objects of the second.
  auto copy_of_start = [&] {
    auto store = std::make_shared<MemorySyncStore>();
    for (auto& [name, bytes] : start->objects()) store->put_raw(name, bytes);
    return store;
  };

  auto in_turn = std::make_shared<RecordingSyncStore>(copy_of_start());
  ASSERT_TRUE(push_local_changes(make_context(in_turn), local));
  const std::vector<WrittenObject> expected = in_turn->take_written();
  ASSERT_EQ(expected.size(), 6u);

  auto inner = copy_of_start();
  const std::size_t before = inner->objects().size();
  // With 6 expected objects the held put waits until 5 new ones are in the store. The wait ends
  // after 5000 sleeps of 1 ms at the latest, so a push that cannot get ahead does not hang the
  // test.
  inner->before_request = [&](const testing_support::StoreRequest& request) {
    if (request.op != StoreOp::Put || request.name != expected.front().name) return;
    for (int waited = 0; waited < 5000 && inner->objects().size() < before + expected.size() - 1; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto several = std::make_shared<RecordingSyncStore>(inner);
  SyncContext context = make_context(several);
  context.runner = std::make_shared<ThreadSyncRunner>(8);
  ASSERT_TRUE(push_local_changes(context, local));
  // Compares names, sizes and positions at once; the object stored last must still be listed
  // first.
  EXPECT_EQ(several->take_written(), expected);
}

// Each variant differs from its base in one respect, so a failed expectation points at the one
// field that the comparison missed.
TEST(SyncValues, VersionsAndCursors) {
  const SyncVersion base{"n", "r", "d", std::nullopt};
  SyncVersion empty_list = base;
  empty_list.revisions = std::vector<std::string>{};
  SyncVersion ab = base;
  ab.revisions = std::vector<std::string>{"a", "b"};
  SyncVersion ba = base;
  ba.revisions = std::vector<std::string>{"b", "a"};
  EXPECT_TRUE(sync_versions_equal(base, clone_sync_version(base)));
  EXPECT_TRUE(sync_versions_equal(ab, clone_sync_version(ab)));
  // A missing revision list and an empty one are different values, and below the order of the
  // revisions counts too.
  EXPECT_FALSE(sync_versions_equal(base, empty_list));
  EXPECT_FALSE(sync_versions_equal(ab, ba));

  SyncCursor c1;
  c1.checkpoint = "cp";
  c1.notes["n"] = base;
  c1.applied = {"x", "y"};
  SyncCursor c2 = c1;
  EXPECT_TRUE(sync_cursors_equal(c1, c2));  // both without revisionIndex
  c2.notes["n"].digest = "other";
  EXPECT_FALSE(sync_cursors_equal(c1, c2));
  SyncCursor c3 = c1;
  c3.revision_index = RevisionIndex{2, {}, {}};
  // An index on one side only makes cursors unequal, even when that index has no entries.
  EXPECT_FALSE(sync_cursors_equal(c1, c3));
  SyncCursor c4 = c3;
  c4.revision_index->version = 1;
  EXPECT_FALSE(sync_cursors_equal(c3, c4));
}

// The clone must hold the same transport object, not a copy of it. That shows in the use count,
// which grows by exactly one, and in the equal addresses at the end.
TEST(SyncValues, CloneS3ClientSharesTheTransport) {
  auto transport = std::make_shared<testing_support::MemoryBucket>();
  S3SyncConfig settings;
  settings.endpoint = "http://127.0.0.1:9";
  settings.bucket = "bucket";
  settings.path_style = true;
  const S3Client client(settings, SecureString("secret"), transport, test_vault_id());
  // Read after the client is built, so the count already includes the client's own reference and
  // the clone alone accounts for the increase.
  const long before = transport.use_count();
  const S3Client copy = clone_s3_client(client);
  EXPECT_EQ(transport.use_count(), before + 1);
  EXPECT_EQ(copy.settings(), client.settings());
  EXPECT_EQ(copy.secret_access_key(), client.secret_access_key());
  EXPECT_EQ(copy.vault_id(), client.vault_id());
  EXPECT_EQ(&copy.transport(), &client.transport());
}

}  // namespace
}  // namespace tarnix
