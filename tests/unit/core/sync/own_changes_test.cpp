// A vault's own changes: the push writes the ids of the records it is about
// to store into the stored vault before storing any; the next push takes
// back the records a dead push stored as the parents of the device's later
// changes, and leaves every other id to the pull.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "core/labels.hpp"
#include "core/sync/note_digest.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/own_changes.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/util/text_bytes.hpp"
#include "engine_fixture.hpp"

namespace tarnix {
namespace {

using namespace sync_test;
using testing_support::MemorySyncStore;
using testing_support::StoreFault;
using testing_support::StoreOp;

constexpr std::string_view kGifUrl = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";

bool is_change_put(const testing_support::StoreRequest& r) {
  return r.op == StoreOp::Put && r.name.ends_with(".tarnixchange");
}

class OwnChanges : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) context.runner = std::make_shared<ThreadSyncRunner>(8);
    // The stored vault's own changes, as the program's vault write keeps them.
    context.note_own_changes = [this](const std::vector<std::string>& ids) -> std::expected<void, CoreError> {
      if (refuse_noting) return std::unexpected(CoreError::io("disk full"));
      changes_stored_when_noted = stored_changes({}).size();
      noted.insert(noted.end(), ids.begin(), ids.end());
      return {};
    };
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

  // A push whose every change record is stored and whose answers are lost.
  void dead_push(const NotebookState& state) {
    noted.clear();
    store->fault = [](const testing_support::StoreRequest& r) {
      return is_change_put(r) ? StoreFault::StoreThenFail : StoreFault::None;
    };
    EXPECT_FALSE(push_local_changes(context, state));
    store->fault = nullptr;
  }

  std::shared_ptr<MemorySyncStore> store = std::make_shared<MemorySyncStore>();
  TempFolder cache;
  SyncContext context = make_context(store, cache.path());
  std::vector<std::string> noted;
  std::size_t changes_stored_when_noted = 0;
  bool refuse_noting = false;
};

// Twenty notes with an attachment edited; every store is kept but its answer
// is lost. All twenty ids were noted before the first store. The next push
// stores the note edited again on top of its lost record, and nothing for
// the other notes whose records were kept.
TEST_P(OwnChanges, RecordsStoredByADeadPushAreTheParentsOfTheNextChanges) {
  std::vector<Note> notes;
  for (int k = 0; k < 20; ++k) notes.push_back(make_note("n" + std::to_string(k), "note", "<p>0</p>", 1, 1));
  NotebookState device = sync_run(context, state_of(notes)).value();
  const std::set<std::string> before = device.sync->applied;

  for (Note& note : device.notes) {
    note.body = "<p>1</p><img src=\"" + std::string(kGifUrl) + "\">";
    note.updated = 2;
  }
  dead_push(device);
  EXPECT_EQ(noted.size(), device.notes.size());
  EXPECT_EQ(changes_stored_when_noted, before.size());
  const auto lost = stored_changes(before);
  ASSERT_TRUE(lost.contains("n0"));
  device.own_changes = noted;
  device.notes[0].title = "edited again";
  device.notes[0].updated = 3;
  noted.clear();
  auto pushed = push_local_changes(context, device);
  ASSERT_TRUE(pushed) << core_error_text(pushed.error());
  EXPECT_TRUE(pushed->own_changes.empty());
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

// A push of more text than it keeps plans for: every id is noted before the
// first store, and the changes planned again store the records noted.
TEST_P(OwnChanges, APushLargerThanItsPlansNotesEveryIdFirst) {
  std::vector<Note> notes;
  for (int k = 0; k < 3; ++k) notes.push_back(make_note("n" + std::to_string(k), "note", "<p>0</p>", 1, 1));
  NotebookState device = sync_run(context, state_of(notes)).value();
  const std::set<std::string> before = device.sync->applied;
  for (Note& note : device.notes) {
    note.body = "<p>" + std::string(12u << 20, static_cast<char>('a' + (note.id->back() - '0'))) + "</p>";
    note.updated = 2;
  }
  auto pushed = push_local_changes(context, device);
  ASSERT_TRUE(pushed) << core_error_text(pushed.error());
  EXPECT_EQ(changes_stored_when_noted, before.size());
  ASSERT_EQ(noted.size(), 3u);
  for (const std::string& id : noted) EXPECT_TRUE(pushed->sync->applied.contains(id));
  EXPECT_EQ(stored_changes(before).size(), 3u);
}

// A push that cannot note its records in the vault stores none of them.
TEST_P(OwnChanges, APushThatCannotNoteItsRecordsStoresNone) {
  NotebookState device = sync_run(context, state_of({make_note("x", "X", "<p>0</p>", 1, 1)})).value();
  const auto before = store->objects().size();
  device.notes[0].body = "<p>1</p><img src=\"" + std::string(kGifUrl) + "\">";
  device.notes.push_back(make_note("y", "Y", "<p>y</p>", 2, 2));
  refuse_noting = true;
  auto pushed = push_local_changes(context, device);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().kind, CoreErrorKind::Io);
  EXPECT_EQ(store->objects().size(), before);
}

// The stored vault decides what is its own. Each row stores one record in a
// run that died, then gives the next push the row's notebook under the same
// stored cursor: one that carries the noted ids (the vault the run noted
// them in, edited since) or one without them (a copy of the vault from
// before the run, or another device's vault with the same cursor).
TEST_P(OwnChanges, OnlyTheVaultThatNotedARecordTakesIt) {
  struct Row {
    const char* name;
    // What the dead run stores, from the synced notebook with X "first" (time 1).
    std::function<void(NotebookState&)> dead_change;
    // The notebook of the next push, from the synced one.
    std::function<void(NotebookState&)> next_notebook;
    bool carries_ids;
    bool taken;
  };
  auto set_x = [](NotebookState& s, const char* body, std::int64_t time) {
    s.notes[0].body = body;
    s.notes[0].updated = time;
  };
  auto add_n = [](NotebookState& s) { s.notes.push_back(make_note("n", "N", "<p>n</p>", 2, 2)); };
  const std::vector<Row> rows = {
      {"an edit the vault holds", [&](NotebookState& s) { set_x(s, "<p>second</p>", 2); },
       [&](NotebookState& s) { set_x(s, "<p>second</p>", 2); }, true, true},
      {"an edit the vault edited again", [&](NotebookState& s) { set_x(s, "<p>second</p>", 2); },
       [&](NotebookState& s) { set_x(s, "<p>third</p>", 3); }, true, true},
      {"an edit the vault edited again under an earlier clock",
       [&](NotebookState& s) { set_x(s, "<p>second</p>", 5); },
       [&](NotebookState& s) { set_x(s, "<p>third</p>", 4); }, true, true},
      {"an edit of a note the vault deleted since", [&](NotebookState& s) { set_x(s, "<p>second</p>", 2); },
       [](NotebookState& s) { s.notes.clear(); }, true, true},
      {"a new note the vault deleted since", add_n, [](NotebookState&) {}, true, true},
      {"a deletion of a note the vault lacks", [](NotebookState& s) { s.notes.clear(); },
       [](NotebookState& s) { s.notes.clear(); }, true, true},
      {"a deletion of a note the vault holds", [](NotebookState& s) { s.notes.clear(); },
       [](NotebookState&) {}, true, false},
      {"a copy from before: a new note it never held", add_n, [](NotebookState&) {}, false, false},
      {"a copy from before: an edit over its text", [&](NotebookState& s) { set_x(s, "<p>second</p>", 2); },
       [&](NotebookState& s) { set_x(s, "<p>own</p>", 3); }, false, false},
      {"another device's vault: the note deleted there",
       [&](NotebookState& s) { set_x(s, "<p>second</p>", 2); }, [](NotebookState& s) { s.notes.clear(); },
       false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    store = std::make_shared<MemorySyncStore>();
    context.store = store;
    const NotebookState synced =
        sync_run(context, state_of({make_note("x", "X", "<p>first</p>", 1, 1)})).value();
    NotebookState dead = synced;
    row.dead_change(dead);
    dead_push(dead);
    ASSERT_EQ(noted.size(), 1u);
    const std::string lost = noted[0];

    NotebookState next = synced;
    row.next_notebook(next);
    if (row.carries_ids) next.own_changes = noted;
    auto pushed = push_local_changes(context, next);
    ASSERT_TRUE(pushed) << core_error_text(pushed.error());
    EXPECT_EQ(pushed->sync->applied.contains(lost), row.taken);
    for (const auto& [note_id, version] : pushed->sync->notes) {
      if (!row.taken) {
        // Nothing of this device builds on another device's record.
        EXPECT_NE(version.revision, lost) << note_id;
      }
    }
    if (row.taken) {
      // The push ends with the device's own state on top of the record.
      const auto kept = pushed->sync->notes.find(record_of(lost).note_id);
      const bool held =
          std::ranges::any_of(next.notes, [&](const Note& n) { return n.id == record_of(lost).note_id; });
      EXPECT_EQ(kept != pushed->sync->notes.end(), held);
      if (held) {
        EXPECT_EQ(kept->second.digest, note_sync_digest(next.notes.back()).value());
      }
    }
  }
}

// A noted id that never reached the bucket, one that is no id, and a record
// made on another version of its note than the cursor's are left to the pull.
TEST_P(OwnChanges, RecordsNeverStoredOrMadeOnAnotherVersionAreLeftToThePull) {
  NotebookState v0 = sync_run(context, state_of({make_note("x", "X", "<p>0</p>", 1, 1)})).value();
  NotebookState v1 = v0;
  v1.notes[0].body = "<p>1</p>";
  v1.notes[0].updated = 2;
  v1 = push_local_changes(context, v1).value();
  NotebookState v2 = v1;
  v2.notes[0].body = "<p>2</p>";
  v2.notes[0].updated = 3;
  dead_push(v2);
  ASSERT_EQ(noted.size(), 1u);
  const std::string made_on_v1 = noted[0];

  NotebookState back = v0;
  back.notes[0].body = "<p>3</p>";
  back.notes[0].updated = 4;
  const std::string never(kObjectIdLength, 'f');
  back.own_changes = {never, "not an id", made_on_v1};
  store->take_log();
  OwnChangesTake took;
  auto pushed = push_local_changes(context, back, &took);
  ASSERT_TRUE(pushed) << core_error_text(pushed.error());
  EXPECT_FALSE(pushed->sync->applied.contains(made_on_v1));
  EXPECT_FALSE(pushed->sync->applied.contains(never));
  const std::string& head = pushed->sync->notes.at("x").revision;
  EXPECT_EQ(record_of(head).parent, v0.sync->notes.at("x").revision);
  // The id never stored is looked for in one listing and found gone, as is
  // the text that is no id; the record left to the pull stays noted until a
  // cursor holds it.
  const auto log = store->take_log();
  EXPECT_EQ(std::ranges::count_if(log, [](const auto& r) { return r.op == StoreOp::List; }), 1);
  EXPECT_EQ(std::set<std::string>(took.gone.begin(), took.gone.end()),
            (std::set<std::string>{never, "not an id"}));
  EXPECT_EQ(settled_own_changes(back.own_changes, *pushed->sync, took.gone),
            (std::vector<std::string>{never, "not an id"}));
  auto pulled = pull_remote_changes(context, *pushed, false);
  ASSERT_TRUE(pulled) << core_error_text(pulled.error());
  EXPECT_EQ(settled_own_changes(back.own_changes, *pulled->sync, took.gone), back.own_changes);
}

// A record a dead push stored that the bucket answers missing to the take
// while its listing shows it: taken for another device's record by the pull,
// it would bring back the note the device deleted since. The push ends as
// unavailable before it notes or stores anything; once the bucket hands the
// record back, the deletion goes on top of it and the note stays deleted.
TEST_P(OwnChanges, ARecordAnsweredMissingButListedEndsThePushBeforeAnyStore) {
  const NotebookState synced =
      sync_run(context,
               state_of({make_note("k", "K", "<p>k</p>", 1, 1), make_note("x", "X", "<p>0</p>", 1, 1)}))
          .value();
  NotebookState edited = synced;
  edited.notes[1].body = "<p>1</p>";
  edited.notes[1].updated = 2;
  dead_push(edited);
  ASSERT_EQ(noted.size(), 1u);
  const std::string lost = noted[0];
  NotebookState deleted = synced;
  deleted.notes.pop_back();
  deleted.own_changes = noted;

  noted.clear();
  const auto before = store->objects();
  // Only the take's read is answered missing.
  store->fault = [name = change_object_name(lost),
                  answered = false](const testing_support::StoreRequest& r) mutable {
    if (r.op != StoreOp::Get || r.name != name || std::exchange(answered, true)) return StoreFault::None;
    return StoreFault::AnswerMissing;
  };
  auto pushed = push_local_changes(context, deleted);
  store->fault = nullptr;
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().kind, CoreErrorKind::SyncUnavailable);
  EXPECT_TRUE(noted.empty());
  EXPECT_EQ(store->objects(), before);

  pushed = push_local_changes(context, deleted);
  ASSERT_TRUE(pushed) << core_error_text(pushed.error());
  EXPECT_TRUE(pushed->sync->applied.contains(lost));
  auto pulled = pull_remote_changes(context, *pushed, false);
  ASSERT_TRUE(pulled) << core_error_text(pulled.error());
  ASSERT_EQ(pulled->notes.size(), 1u);
  EXPECT_EQ(pulled->notes[0].id, "k");
}

// The take restores no attachment: a record whose note the device edited
// since costs one record read, however large its attachments.
TEST_P(OwnChanges, TheTakeReadsNoAttachment) {
  NotebookState device = sync_run(context, state_of({make_note("x", "X", "<p>0</p>", 1, 1)})).value();
  device.notes[0].body = "<p><img src=\"" + std::string(kGifUrl) + "\"></p>";
  device.notes[0].history =
      std::vector<NoteVersion>{NoteVersion{"old", device.notes[0].body, 1, std::nullopt}};
  device.notes[0].updated = 2;
  dead_push(device);
  device.own_changes = noted;
  device.notes[0].title = "edited again";
  device.notes[0].updated = 3;
  // The take's reads: those before the push's first store.
  std::vector<std::string> reads;
  bool storing = false;
  store->before_request = [&](const testing_support::StoreRequest& r) {
    storing = storing || r.op == StoreOp::Put;
    if (r.op == StoreOp::Get && !storing) reads.push_back(r.name);
  };
  // A plaintext allowance below the attachments' size: nothing is forgotten for it.
  context.budgets.plaintext = 1;
  auto pushed = push_local_changes(context, device);
  store->before_request = nullptr;
  ASSERT_TRUE(pushed) << core_error_text(pushed.error());
  EXPECT_TRUE(pushed->sync->applied.contains(noted[0]));
  EXPECT_EQ(reads, std::vector<std::string>{change_object_name(noted[0])});
  EXPECT_EQ(record_of(pushed->sync->notes.at("x").revision).parent, noted[0]);
}

INSTANTIATE_TEST_SUITE_P(InTurnAndAtOnce, OwnChanges, ::testing::Bool());

// Without a cache every noted record is read from the bucket: with a runner
// several reads are under way at once, as the pull reads.
TEST(OwnChangesReads, TheTakeKeepsSeveralReadsInFlight) {
  auto store = std::make_shared<MemorySyncStore>();
  SyncContext context = make_context(store);
  std::vector<Note> notes;
  for (int k = 0; k < 24; ++k) notes.push_back(make_note("n" + std::to_string(k), "note", "<p>0</p>", 1, 1));
  const NotebookState synced = sync_run(context, state_of(notes)).value();
  NotebookState dead = synced;
  for (Note& note : dead.notes) {
    note.body = "<p>1</p>";
    note.updated = 2;
  }
  context.note_own_changes = [&](const std::vector<std::string>& ids) -> std::expected<void, CoreError> {
    dead.own_changes = ids;
    return {};
  };
  store->fault = [](const testing_support::StoreRequest& r) {
    return r.op == StoreOp::Put ? StoreFault::StoreThenFail : StoreFault::None;
  };
  context.runner = std::make_shared<ThreadSyncRunner>(8);
  EXPECT_FALSE(push_local_changes(context, dead));
  store->fault = nullptr;
  ASSERT_EQ(dead.own_changes.size(), 24u);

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

// A read that fails for the bucket's sake ends the push with its error; a
// later push takes every record. Ids are read a window at a time: a record
// noted past many ids that were never stored is taken, and an id noted twice
// in different windows is taken once.
TEST(OwnChangesReads, AFailedReadEndsThePushAndWindowsTakeEveryRecord) {
  auto store = std::make_shared<MemorySyncStore>();
  SyncContext context = make_context(store);
  const NotebookState synced =
      sync_run(context,
               state_of({make_note("a", "A", "<p>0</p>", 1, 1), make_note("b", "B", "<p>0</p>", 1, 1)}))
          .value();
  NotebookState dead = synced;
  for (Note& note : dead.notes) {
    note.body = "<p>1</p>";
    note.updated = 2;
  }
  std::vector<std::string> stored;
  context.note_own_changes = [&](const std::vector<std::string>& ids) -> std::expected<void, CoreError> {
    stored = ids;
    return {};
  };
  store->fault = [](const testing_support::StoreRequest& r) {
    return r.op == StoreOp::Put ? StoreFault::StoreThenFail : StoreFault::None;
  };
  context.runner = std::make_shared<ThreadSyncRunner>(8);
  EXPECT_FALSE(push_local_changes(context, dead));
  context.runner.reset();
  ASSERT_EQ(stored.size(), 2u);
  context.note_own_changes = nullptr;

  for (std::size_t k = 0; k < kOwnChangesWindow + 300; ++k) {
    std::string id = sha256_hex(text_bytes(std::to_string(k)));
    dead.own_changes.push_back(std::move(id));
  }
  dead.own_changes.push_back(stored[0]);
  dead.own_changes.insert(dead.own_changes.begin() + 10, stored[0]);
  dead.own_changes.push_back(stored[1]);
  store->fault = [second = stored[1]](const testing_support::StoreRequest& r) {
    return r.op == StoreOp::Get && r.name.starts_with(second) ? StoreFault::Fail : StoreFault::None;
  };
  EXPECT_FALSE(push_local_changes(context, dead));
  store->fault = nullptr;
  auto pushed = push_local_changes(context, dead);
  ASSERT_TRUE(pushed) << core_error_text(pushed.error());
  for (const std::string& id : stored) EXPECT_TRUE(pushed->sync->applied.contains(id));
  EXPECT_EQ(pushed->sync->applied.size(), synced.sync->applied.size() + 2);
}

// What an earlier version kept beside the vault is removed, whatever lies at
// its path, and nothing is followed through a link.
TEST(OwnChangesOldLog, WhateverLiesAtTheOldPathIsRemovedWithoutFollowingLinks) {
  const json::VaultId id = json::VaultId::parse("6f1c2a9e-1b7d-4c55-9a3e-2d8f0c4b7e11").value();
  const std::string name = id.to_lower();
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& folder, const std::filesystem::path& elsewhere)> make;
  };
  const std::vector<Case> cases = {
      {"a file", [&](const auto& folder, const auto&) { std::ofstream(folder / name) << "base none\n"; }},
      {"a folder",
       [&](const auto& folder, const auto&) {
         std::filesystem::create_directories(folder / name / "inner");
         std::ofstream(folder / name / "inner" / "x") << "x";
       }},
      {"a link to a file elsewhere",
       [&](const auto& folder, const auto& elsewhere) {
         std::filesystem::create_symlink(elsewhere / "kept", folder / name);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    TempFolder elsewhere;
    std::ofstream(elsewhere.path() / "kept") << "kept";
    const auto folder = data.path() / "logs";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "other-vault") << "base none\n";
    c.make(folder, elsewhere.path());
    remove_old_own_changes_log(folder, id);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / name)));
    EXPECT_TRUE(std::filesystem::exists(folder / "other-vault"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere.path() / "kept"));
  }
  {
    SCOPED_TRACE("the folder is a link");
    TempFolder data;
    TempFolder elsewhere;
    std::ofstream(elsewhere.path() / name) << "not ours";
    const auto folder = data.path() / "logs";
    std::filesystem::create_directory_symlink(elsewhere.path(), folder);
    remove_old_own_changes_log(folder, id);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
    EXPECT_TRUE(std::filesystem::exists(elsewhere.path() / name));
  }
  {
    SCOPED_TRACE("an emptied folder goes, no folder is no failure");
    TempFolder data;
    const auto folder = data.path() / "logs";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name) << "x";
    remove_old_own_changes_log(folder, id);
    EXPECT_FALSE(std::filesystem::exists(folder));
    remove_old_own_changes_log(folder, id);
  }
}

}  // namespace
}  // namespace tarnix
