// The push's log of its own change records: records a dead push stored are
// taken back as the parents of the device's later changes, ids that were never
// stored or were made on another version are forgotten.
#include <gtest/gtest.h>

#include <map>

#include "core/labels.hpp"
#include "core/sync/own_changes.hpp"
#include "core/sync/sync_objects.hpp"
#include "engine_fixture.hpp"

namespace tarnix {
namespace {

using namespace sync_test;
using testing_support::MemorySyncStore;
using testing_support::StoreFault;
using testing_support::StoreOp;

constexpr std::string_view kGifUrl = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";

class OwnChanges : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) context.runner = std::make_shared<ThreadSyncRunner>(8);
  }

  ChangeRecord record_of(const std::string& change_id) {
    std::uint64_t budget = kSyncByteBudget;
    auto plain = fetch_sync_object(context, change_object_name(change_id), labels::kSyncChangeLabel,
                                   change_id, kChangeObjectLimit, true, budget);
    EXPECT_TRUE(plain);
    return parse_change_record(*plain).value();
  }

  // Change ids in the bucket by note id, the ones in `except` left out.
  std::map<std::string, std::string> stored_changes(const std::set<std::string>& except) {
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : store->objects()) {
      if (!is_hashed_object_name(name, kChangeExtension)) continue;
      const std::string id = name.substr(0, kObjectIdLength);
      if (!except.contains(id)) out[record_of(id).note_id] = id;
    }
    return out;
  }

  std::shared_ptr<MemorySyncStore> store = std::make_shared<MemorySyncStore>();
  TempFolder cache;
  SyncContext context = make_context(store, cache.path());
};

// Twenty notes with an attachment edited; every store is kept but its answer
// is lost. The next push stores the note edited again on top of its lost
// record, and nothing for the other notes whose records were kept.
TEST_P(OwnChanges, RecordsStoredByADeadPushAreTheParentsOfTheNextChanges) {
  std::vector<Note> notes;
  for (int k = 0; k < 20; ++k) notes.push_back(make_note("n" + std::to_string(k), "note", "<p>0</p>", 1, 1));
  NotebookState device = sync_run(context, state_of(notes)).value();
  const std::set<std::string> before = device.sync->applied;

  for (Note& note : device.notes) {
    note.body = "<p>1</p><img src=\"" + std::string(kGifUrl) + "\">";
    note.updated = 2;
  }
  store->fault = [](const testing_support::StoreRequest& r) {
    return r.op == StoreOp::Put && r.name.ends_with(".tarnixchange") ? StoreFault::StoreThenFail
                                                                     : StoreFault::None;
  };
  EXPECT_FALSE(push_local_changes(context, device));
  store->fault = nullptr;
  const auto lost = stored_changes(before);
  ASSERT_FALSE(lost.empty());
  // In turn the push ends at the first store; at once it has noted all of them first.
  EXPECT_EQ(read_own_changes(context).size(), GetParam() ? device.notes.size() : 1u);
  // The first note's lost record is in the bucket in either case; at once, others may be.
  ASSERT_TRUE(lost.contains("n0"));
  device.notes[0].title = "edited again";
  device.notes[0].updated = 3;
  auto pushed = push_local_changes(context, device);
  ASSERT_TRUE(pushed) << core_error_text(pushed.error());
  std::set<std::string> known = before;
  for (const auto& [note_id, id] : lost) known.insert(id);
  const auto added = stored_changes(known);
  EXPECT_EQ(added.size(), 1 + device.notes.size() - lost.size());
  ASSERT_TRUE(added.contains("n0"));
  EXPECT_EQ(record_of(added.at("n0")).parent, lost.at("n0"));
  for (const auto& [note_id, id] : lost) {
    if (note_id != "n0") {
      EXPECT_FALSE(added.contains(note_id)) << note_id;
    }
  }
  for (const auto& [note_id, id] : lost) EXPECT_TRUE(pushed->sync->applied.contains(id)) << note_id;
}

// A noted id that never reached the bucket, and a record made on another
// version of its note than the cursor's, are forgotten.
TEST_P(OwnChanges, RecordsNeverStoredOrMadeOnAnotherVersionAreForgotten) {
  NotebookState v0 = sync_run(context, state_of({make_note("x", "X", "<p>0</p>", 1, 1)})).value();
  NotebookState v1 = v0;
  v1.notes[0].body = "<p>1</p>";
  v1 = push_local_changes(context, v1).value();
  NotebookState v2 = v1;
  v2.notes[0].body = "<p>2</p>";
  store->fault = [](const testing_support::StoreRequest& r) {
    return r.op == StoreOp::Put ? StoreFault::StoreThenFail : StoreFault::None;
  };
  EXPECT_FALSE(push_local_changes(context, v2));
  const auto made_on_v1 = read_own_changes(context);
  ASSERT_EQ(made_on_v1.size(), 1u);

  // The device goes back to the notebook of v0 (its older vault file) and edits it.
  NotebookState back = v0;
  back.notes[0].body = "<p>3</p>";
  store->fault = [](const testing_support::StoreRequest& r) {
    return r.op == StoreOp::Put ? StoreFault::Fail : StoreFault::None;
  };
  EXPECT_FALSE(push_local_changes(context, back));
  const auto never_stored = read_own_changes(context);
  ASSERT_EQ(never_stored.size(), 1u);  // the v1 record is forgotten: made on another version
  EXPECT_NE(never_stored[0], made_on_v1[0]);

  store->fault = nullptr;
  back.notes[0].body = "<p>4</p>";
  auto pushed = push_local_changes(context, back);
  ASSERT_TRUE(pushed) << core_error_text(pushed.error());
  EXPECT_FALSE(pushed->sync->applied.contains(made_on_v1[0]));
  EXPECT_FALSE(pushed->sync->applied.contains(never_stored[0]));
  const std::string& head = pushed->sync->notes.at("x").revision;
  EXPECT_EQ(record_of(head).parent, v0.sync->notes.at("x").revision);
  EXPECT_EQ(read_own_changes(context), std::vector<std::string>{head});
}

INSTANTIATE_TEST_SUITE_P(InTurnAndAtOnce, OwnChanges, ::testing::Bool());

}  // namespace
}  // namespace tarnix
