// The push's log of its own change records: records a dead push stored are
// taken back as the parents of the device's later changes, ids that were never
// stored or were made on another version are forgotten.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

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

SyncContext with_log(SyncContext context, const std::filesystem::path& folder) {
  context.own_changes_folder = folder;
  return context;
}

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

  std::vector<std::string> noted(const NotebookState& stored) {
    return read_own_changes(context, own_changes_tie(stored.sync));
  }

  std::shared_ptr<MemorySyncStore> store = std::make_shared<MemorySyncStore>();
  TempFolder cache;
  TempFolder logs;
  SyncContext context = with_log(make_context(store, cache.path()), logs.path());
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
  EXPECT_EQ(noted(device).size(), GetParam() ? device.notes.size() : 1u);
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
  const auto made_on_v1 = noted(v1);
  ASSERT_EQ(made_on_v1.size(), 1u);

  // The device goes back to the notebook of v0 (its older vault file) and
  // edits it: the log of v1's runs is not its own.
  NotebookState back = v0;
  back.notes[0].body = "<p>3</p>";
  store->fault = [](const testing_support::StoreRequest& r) {
    return r.op == StoreOp::Put ? StoreFault::Fail : StoreFault::None;
  };
  EXPECT_FALSE(push_local_changes(context, back));
  EXPECT_TRUE(noted(v1).empty());
  const auto never_stored = noted(back);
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
  EXPECT_EQ(noted(back), std::vector<std::string>{head});
}

// The device's notebook decides what is its own: a record is taken only when
// the notebook holds its note with its text or a later edit of it (a deletion
// only when the note is gone). Each row stores one record whose run died, then
// puts the notebook in the row's state under the same stored cursor (a vault
// file put back by hand from a copy with that cursor) and pushes again.
TEST_P(OwnChanges, OnlyRecordsTheNotebookStillHoldsAreTaken) {
  struct Row {
    const char* name;
    // What the dead run stores, from the synced notebook with X "first" (time 1).
    std::function<void(NotebookState&)> dead_change;
    // The notebook of the next push, from the synced one.
    std::function<void(NotebookState&)> next_notebook;
    bool taken;
  };
  auto set_x = [](NotebookState& s, const char* body, std::int64_t time) {
    s.notes[0].body = body;
    s.notes[0].updated = time;
  };
  const std::vector<Row> rows = {
      {"a new note the notebook never held (an older copy)",
       [](NotebookState& s) { s.notes.push_back(make_note("n", "N", "<p>n</p>", 2, 2)); },
       [](NotebookState&) {}, false},
      {"an edit over an older text (an older copy)", [&](NotebookState& s) { set_x(s, "<p>second</p>", 2); },
       [](NotebookState&) {}, false},
      {"a deletion of a note the notebook holds (an older copy)", [](NotebookState& s) { s.notes.clear(); },
       [](NotebookState&) {}, false},
      {"an edit the notebook holds", [&](NotebookState& s) { set_x(s, "<p>second</p>", 2); },
       [&](NotebookState& s) { set_x(s, "<p>second</p>", 2); }, true},
      {"an edit the notebook edited again", [&](NotebookState& s) { set_x(s, "<p>second</p>", 2); },
       [&](NotebookState& s) { set_x(s, "<p>third</p>", 3); }, true},
      {"a deletion of a note the notebook lacks", [](NotebookState& s) { s.notes.clear(); },
       [](NotebookState& s) { s.notes.clear(); }, true},
      {"an edit of a note the notebook deleted since",
       [&](NotebookState& s) { set_x(s, "<p>second</p>", 2); }, [](NotebookState& s) { s.notes.clear(); },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    store = std::make_shared<MemorySyncStore>();
    context.store = store;
    const NotebookState synced =
        sync_run(context, state_of({make_note("x", "X", "<p>first</p>", 1, 1)})).value();
    NotebookState dead = synced;
    row.dead_change(dead);
    store->fault = [](const testing_support::StoreRequest& r) {
      return r.op == StoreOp::Put && r.name.ends_with(".tarnixchange") ? StoreFault::StoreThenFail
                                                                       : StoreFault::None;
    };
    EXPECT_FALSE(push_local_changes(context, dead));
    store->fault = nullptr;
    const auto lost = noted(synced);
    ASSERT_EQ(lost.size(), 1u);

    NotebookState next = synced;
    row.next_notebook(next);
    auto pushed = push_local_changes(context, next);
    ASSERT_TRUE(pushed) << core_error_text(pushed.error());
    EXPECT_EQ(pushed->sync->applied.contains(lost[0]), row.taken);
    if (!row.taken) {
      // Left to the pull as another device's record: nothing of this device builds on it.
      EXPECT_EQ(pushed->sync->notes, synced.sync->notes);
      EXPECT_TRUE(noted(synced).empty());
    }
  }
}

// Damaged logs: each is read without harm, and the push goes on.
TEST_P(OwnChanges, DamagedLogsNeitherFailThePushNorSwallowIds) {
  const NotebookState synced = sync_run(context, state_of({make_note("x", "X", "<p>0</p>", 1, 1)})).value();
  const std::string tie = own_changes_tie(synced.sync);
  const auto path = *own_changes_path(context);
  const std::string header = "base " + tie + "\n";
  auto write = [&](const std::string& text) {
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << text;
  };
  // A dead run that stores one record, noted after whatever the log holds.
  auto dead_edit = [&](const char* body) {
    NotebookState dead = synced;
    dead.notes[0].body = body;
    dead.notes[0].updated = 5;
    store->fault = [](const testing_support::StoreRequest& r) {
      return r.op == StoreOp::Put ? StoreFault::StoreThenFail : StoreFault::None;
    };
    EXPECT_FALSE(push_local_changes(context, dead));
    store->fault = nullptr;
    return dead;
  };

  std::filesystem::create_directories(path.parent_path());
  const std::pair<const char*, std::string> before_an_id[] = {
      {"a line cut short, then an id appended", std::string(30, 'a')},
      {"an overlong line before an id", std::string(1 << 20, 'b') + "\n"},
  };
  for (const auto& [name, lines] : before_an_id) {
    SCOPED_TRACE(name);
    write(header + lines);
    const NotebookState dead = dead_edit(name);
    const auto ids = noted(synced);
    ASSERT_EQ(ids.size(), 1u);
    auto pushed = push_local_changes(context, dead);
    ASSERT_TRUE(pushed);
    EXPECT_TRUE(pushed->sync->applied.contains(ids[0]));
  }
  {
    SCOPED_TRACE("a file over the size limit");
    write(header);
    std::filesystem::resize_file(path, kOwnChangesFileLimit + 1);
    EXPECT_TRUE(noted(synced).empty());
    ASSERT_TRUE(push_local_changes(context, synced));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  {
    SCOPED_TRACE("a symbolic link");
    const auto target = logs.path() / "elsewhere";
    std::ofstream(target) << header;
    std::filesystem::create_symlink(target, path);
    EXPECT_TRUE(noted(synced).empty());
    dead_edit("<p>link</p>");
    EXPECT_EQ(std::filesystem::file_size(target), header.size());
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(noted(synced).size(), 1u);
    std::filesystem::remove(path);
  }
  {
    SCOPED_TRACE("a file others may read");
    write(header);
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    dead_edit("<p>mode</p>");
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
  }
}

INSTANTIATE_TEST_SUITE_P(InTurnAndAtOnce, OwnChanges, ::testing::Bool());

// Without a cache every logged record is read from the bucket: with a runner
// several reads are under way at once, as the pull reads.
TEST(OwnChangesReads, TheTakeKeepsSeveralReadsInFlight) {
  auto store = std::make_shared<MemorySyncStore>();
  TempFolder logs;
  SyncContext context = with_log(make_context(store), logs.path());
  std::vector<Note> notes;
  for (int k = 0; k < 24; ++k) notes.push_back(make_note("n" + std::to_string(k), "note", "<p>0</p>", 1, 1));
  const NotebookState synced = sync_run(context, state_of(notes)).value();
  NotebookState dead = synced;
  for (Note& note : dead.notes) {
    note.body = "<p>1</p>";
    note.updated = 2;
  }
  store->fault = [](const testing_support::StoreRequest& r) {
    return r.op == StoreOp::Put ? StoreFault::StoreThenFail : StoreFault::None;
  };
  EXPECT_FALSE(push_local_changes(context, dead));  // in turn: one record stored, one noted
  context.runner = std::make_shared<ThreadSyncRunner>(8);
  EXPECT_FALSE(push_local_changes(context, dead));  // at once: every record noted
  store->fault = nullptr;

  std::atomic<int> reading{0};
  std::atomic<int> most{0};
  store->before_request = [&](const testing_support::StoreRequest& r) {
    if (r.op != StoreOp::Get || !r.name.ends_with(".tarnixchange")) return;
    const int now = ++reading;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Hold each read until a second one is under way (or a while has passed).
    for (int wait = 0; wait < 200 && most.load() < 2; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    --reading;
  };
  auto pushed = push_local_changes(context, dead);
  store->before_request = nullptr;
  ASSERT_TRUE(pushed) << core_error_text(pushed.error());
  EXPECT_GE(most.load(), 2);
}

// A read that fails for the bucket's sake ends the take with its error; the
// records forgotten before it are dropped from the log, the ones taken and
// the ones not reached stay.
TEST(OwnChangesReads, AFailedReadKeepsWhatWasTakenSoFar) {
  auto store = std::make_shared<MemorySyncStore>();
  TempFolder logs;
  SyncContext context = with_log(make_context(store), logs.path());
  const NotebookState synced =
      sync_run(context,
               state_of({make_note("a", "A", "<p>0</p>", 1, 1), make_note("b", "B", "<p>0</p>", 1, 1)}))
          .value();
  NotebookState dead = synced;
  for (Note& note : dead.notes) note.body = "<p>1</p>";
  context.runner = std::make_shared<ThreadSyncRunner>(8);
  store->fault = [](const testing_support::StoreRequest& r) {
    return r.op == StoreOp::Put ? StoreFault::StoreThenFail : StoreFault::None;
  };
  EXPECT_FALSE(push_local_changes(context, dead));
  context.runner.reset();
  const std::string tie = own_changes_tie(synced.sync);
  const auto stored = read_own_changes(context, tie);
  ASSERT_EQ(stored.size(), 2u);
  // A first id that was never stored.
  const std::string never(kObjectIdLength, 'f');
  {
    std::ofstream out(*own_changes_path(context), std::ios::trunc);
    out << "base " << tie << "\n" << never << "\n" << stored[0] << "\n" << stored[1] << "\n";
  }
  store->fault = [second = stored[1]](const testing_support::StoreRequest& r) {
    return r.op == StoreOp::Get && r.name.starts_with(second) ? StoreFault::Fail : StoreFault::None;
  };
  EXPECT_FALSE(push_local_changes(context, dead));
  EXPECT_EQ(read_own_changes(context, tie), stored);
  store->fault = nullptr;
  auto pushed = push_local_changes(context, dead);
  ASSERT_TRUE(pushed) << core_error_text(pushed.error());
  for (const std::string& id : stored) EXPECT_TRUE(pushed->sync->applied.contains(id));
  EXPECT_FALSE(pushed->sync->applied.contains(never));
}

}  // namespace
}  // namespace tarnix
