// Bucket runs of several devices of one vault against the S3-compatible test
// server, each device with its own sync cache, its notebook kept as the
// program keeps it (the ids of the records a push is about to store are
// written into it first; a push-only run then stores only its cursor, a full
// run its notes and cursor), and runs that die: the server's answer to a
// store is lost after the server kept the object, and nothing more of the
// run is stored.
// No note that no device deleted may go, and no deleted note may come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "core/sync/object_id.hpp"
#include "core/sync/own_changes.hpp"
#include "desktop/controller/bucket_sync.hpp"
#include "platform/net/http_s3_transport.hpp"
#include "tests/support/s3rver_process.hpp"
#include "tests/unit/core/sync/engine_fixture.hpp"
#include "tests/unit/desktop/controller/sync_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

// Passes every request to the server, except that it can break the
// connection of one request of a run: before the request is sent, or after
// the server answered (a store then is kept, and its answer lost), as when
// the process is killed there. Or it loses the answers of the next stores of
// change records, or answers the next read of a named object as missing.
class FaultyTransport final : public S3Transport {
 public:
  explicit FaultyTransport(std::shared_ptr<S3Transport> inner) : inner_(std::move(inner)) {}

  std::expected<S3Response, CoreError> send_s3_request(const S3Request& request) override {
    if (request.method == "GET" && answer_missing_once(request.url.path())) return S3Response{404, {}, {}};
    const int number = requests_++;
    if (number == break_request && !after_answer) return broken();
    auto answer = inner_->send_s3_request(request);
    if (number == break_request) return broken();
    const bool store = request.method == "PUT" && request.url.path().ends_with(".tarnixchange");
    if (store && answer && drop_next_stores > 0) {
      --drop_next_stores;
      return broken();
    }
    return answer;
  }
  void reset(int break_at = -1, bool after = false, int drop_stores = 0) {
    requests_ = 0;
    break_request = break_at;
    after_answer = after;
    drop_next_stores = drop_stores;
  }
  // The next read of an object whose name ends with this is answered 404.
  void answer_missing(std::string name) {
    std::lock_guard guard(mutex_);
    missing_.insert(std::move(name));
  }
  std::atomic<int> drop_next_stores{0};
  std::atomic<int> break_request{-1};
  std::atomic<bool> after_answer{false};

 private:
  bool answer_missing_once(std::string_view path) {
    std::lock_guard guard(mutex_);
    for (auto it = missing_.begin(); it != missing_.end(); ++it) {
      if (path.ends_with(*it)) {
        missing_.erase(it);
        return true;
      }
    }
    return false;
  }
  std::mutex mutex_;
  std::set<std::string> missing_;
  static std::expected<S3Response, CoreError> broken() {
    return std::unexpected(CoreError(CoreErrorKind::Network, "connection dropped"));
  }
  std::shared_ptr<S3Transport> inner_;
  std::atomic<int> requests_{0};
};

struct Device {
  explicit Device(std::string n) : name(std::move(n)) {}
  std::string name;
  NotebookState state;  // the stored notebook
  sync_test::TempFolder cache;
  sync_test::TempFolder logs;  // where an earlier version kept its own changes
};

class SyncFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s3) << "the S3 test server did not start";
    vault = make_vault(state_json(notebook({})));
    secrets->store_secret(vault.document.id, "S3RVER");
    transport = std::make_shared<FaultyTransport>(platform::make_s3_http_agent());
  }

  Wire settings() {
    S3SyncConfig config;
    config.endpoint = "http://127.0.0.1:" + std::to_string(s3->port());
    config.region = "us-east-1";
    config.bucket = "notebook";
    config.prefix = "faults-" + std::to_string(++bucket_round);
    config.path_style = true;
    config.access_key_id = "S3RVER";
    return Wire{vault.document.id, config, std::nullopt};
  }

  // One run of the device, stored as the program stores it; false when it
  // failed. A run whose process is killed after the run stores nothing either.
  bool run(Device& d, bool pull, int dropped_stores = 0, bool killed = false) {
    auto document = reseal_vault_payload(vault.document, bytes_of(state_json(d.state)), vault.key);
    EXPECT_TRUE(document);
    transport->drop_next_stores = dropped_stores;
    BucketSyncInput input{wire,           *document, vault.key,     secrets, pull,
                          d.cache.path(), transport, d.logs.path(), {}};
    input.note_own_changes = note_own_changes_into(d.state);
    auto outcome = run_bucket_sync(std::move(input));
    transport->reset();
    last_status = outcome.status_text;
    if (outcome.status_text.starts_with(kSyncErrorPrefix) || killed) return false;
    EXPECT_TRUE(outcome.status_text == kPushedText || outcome.status_text == kUpToDateText)
        << d.name << ": " << outcome.status_text;
    const auto own = without_own_changes(d.state.own_changes, outcome.own_changes_handled);
    if (pull && outcome.pulled_state) {
      d.state = *outcome.pulled_state;
      d.state.own_changes = own;
    }
    if (!pull && outcome.cursor) {
      d.state.sync = *outcome.cursor;
      d.state.own_changes = own;
    }
    return true;
  }

  // A fresh bucket; `first` holds A ("other") and X ("first text"), stored
  // by its run, and each of `others` a copy of it that has run since.
  bool start_with_a_and_x(Device& first, std::initializer_list<Device*> others) {
    wire = settings();
    save(first, "a", "other", 1);
    save(first, "x", "first text", 1);
    if (!run(first, true)) return false;
    for (Device* d : others) {
      d->state = first.state;
      if (!run(*d, true)) return false;
    }
    return true;
  }

  // Full runs of the devices in this order; fails at the first that fails.
  ::testing::AssertionResult run_in_turn(std::initializer_list<Device*> devices) {
    for (Device* d : devices)
      if (!run(*d, true)) return ::testing::AssertionFailure() << d->name << ": " << last_status;
    return ::testing::AssertionSuccess();
  }

  static void save(Device& d, const std::string& id, const std::string& title, std::int64_t time) {
    for (Note& note : d.state.notes) {
      if (note.id == id) {
        note.title = title;
        note.updated = time;
        return;
      }
    }
    Note note = make_note(id, title);
    note.created = time;
    note.updated = time;
    d.state.notes.push_back(std::move(note));
  }

  static void remove(Device& d, const std::string& id) {
    std::erase_if(d.state.notes, [&](const Note& n) { return n.id == id; });
  }

  static std::map<std::string, std::string> titles_of(const Device& d) {
    std::map<std::string, std::string> out;
    for (const Note& note : d.state.notes) out[*note.id] = note.title;
    return out;
  }

  std::optional<testing_support::S3rverProcess> s3 =
      testing_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"notebook"});
  int bucket_round = 0;
  std::string last_status;  // of the last run, for failure messages
  void random_history(unsigned seed, int step_count);
  TestVault vault;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<FaultyTransport> transport;
  Wire wire;
};

// Devices B and C are copies of a vault that never synced; C's first runs
// push only, so they start from the checkpoint that B's run stored.
TEST_F(SyncFaults, PushOnlyRunsFromTheCheckpointKeepOtherDevicesNotes) {
  wire = settings();
  Device b{"B"}, c{"C"};
  save(b, "n", "kept", 10);
  ASSERT_TRUE(run(b, true));
  ASSERT_TRUE(run(c, false));
  // C stores no cursor that knows a note C does not hold; a second push-only run deletes nothing.
  EXPECT_TRUE(!c.state.sync || !c.state.sync->notes.contains("n"));
  ASSERT_TRUE(run(c, false));
  ASSERT_TRUE(run(c, true));
  ASSERT_TRUE(run(b, true));
  EXPECT_EQ(titles_of(b), (std::map<std::string, std::string>{{"n", "kept"}}));
  EXPECT_EQ(titles_of(c), (std::map<std::string, std::string>{{"n", "kept"}}));
}

// B's first store of X reaches the bucket but its answer is lost; B's later
// text and its deletion of X must build on that record.
// The sync cache is only a cache: clearing it between the runs changes nothing.
TEST_F(SyncFaults, ARecordWhoseAnswerWasLostIsAnAncestorOfTheDevicesLaterChanges) {
  for (const int variant : {0, 1, 2}) {
    const bool second_run_pulls = variant == 1;
    const bool cache_cleared = variant == 2;
    SCOPED_TRACE(second_run_pulls ? "second run pulls"
                 : cache_cleared  ? "cache cleared, second run pushes only"
                                  : "second run pushes only");
    wire = settings();
    Device a{"A"}, b{"B"};
    save(a, "a", "other", 1);
    ASSERT_TRUE(run(a, true));
    b.state = a.state;

    save(b, "x", "first text", 2);
    EXPECT_FALSE(run(b, true, /*dropped_stores=*/1));
    if (cache_cleared) {
      std::filesystem::remove_all(b.cache.path());
      std::filesystem::create_directories(b.cache.path());
    }
    save(b, "x", "second text", 3);
    ASSERT_TRUE(run(b, second_run_pulls)) << last_status;
    remove(b, "x");
    ASSERT_TRUE(run(b, true));
    ASSERT_TRUE(run(a, true));
    EXPECT_EQ(titles_of(b), (std::map<std::string, std::string>{{"a", "other"}}));
    EXPECT_EQ(titles_of(a), (std::map<std::string, std::string>{{"a", "other"}}));
  }
}

// A's vault file is replaced by an older copy of it, as an import does (the
// copy's cursor cleared) and as restoring the previous vault does (the copy
// as it was): the records A stored since are not that vault's own, and A's
// next run must neither delete nor overwrite what they brought to B.
TEST_F(SyncFaults, AVaultPutBackFromAnOlderCopyLeavesTheRecordsMadeSinceToThePull) {
  {
    SCOPED_TRACE("import: a note made since");
    wire = settings();
    Device a{"A"}, b{"B"};
    save(a, "a", "other", 1);
    ASSERT_TRUE(run(a, true));
    b.state = a.state;
    NotebookState copy = a.state;
    copy.sync.reset();
    save(a, "n", "new note", 2);
    ASSERT_TRUE(run(a, true));
    ASSERT_TRUE(run(b, true));
    a.state = copy;
    ASSERT_TRUE(run(a, true));
    ASSERT_TRUE(run(b, true));
    const std::map<std::string, std::string> both{{"a", "other"}, {"n", "new note"}};
    EXPECT_EQ(titles_of(a), both);
    EXPECT_EQ(titles_of(b), both);
  }
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "restore: a deletion made since" : "restore: an edit made since");
    wire = settings();
    Device a{"A"}, b{"B"};
    save(a, "a", "other", 1);
    save(a, "x", "first text", 2);
    ASSERT_TRUE(run(a, true));
    b.state = a.state;
    const NotebookState copy = a.state;
    if (deleted)
      remove(a, "x");
    else
      save(a, "x", "second text", 3);
    ASSERT_TRUE(run(a, true));
    ASSERT_TRUE(run(b, true));
    a.state = copy;
    ASSERT_TRUE(run(a, true));
    ASSERT_TRUE(run(b, true));
    std::map<std::string, std::string> both{{"a", "other"}};
    if (!deleted) both["x"] = "second text";
    EXPECT_EQ(titles_of(a), both);
    EXPECT_EQ(titles_of(b), both);
  }
}

static bool history_holds(const Device& d, const std::string& id, const std::string& title) {
  for (const Note& note : d.state.notes)
    if (note.id == id && note.history)
      for (const NoteVersion& version : *note.history)
        if (version.title == title) return true;
  return false;
}

// Two devices fully synced hold the same cursor. A edits X and the edit
// reaches C; then B's vault file, where X was deleted and not synced yet, is
// copied onto A. The deletion is B's, made beside A's edit: the edit stays.
TEST_F(SyncFaults, AnotherDevicesVaultCopiedOverKeepsAnEditThatReachedTheOthers) {
  Device a{"A"}, b{"B"}, c{"C"};
  ASSERT_TRUE(start_with_a_and_x(a, {&b, &c}));
  ASSERT_EQ(a.state.sync, b.state.sync);
  remove(b, "x");
  save(a, "x", "second text", 2);
  ASSERT_TRUE(run(a, true));
  ASSERT_TRUE(run(c, true));
  ASSERT_EQ(titles_of(c).at("x"), "second text");

  a.state = b.state;
  ASSERT_TRUE(run_in_turn({&a, &b, &c, &a}));
  const std::map<std::string, std::string> kept{{"a", "other"}, {"x", "second text"}};
  EXPECT_EQ(titles_of(a), kept);
  EXPECT_EQ(titles_of(b), kept);
  EXPECT_EQ(titles_of(c), kept);
}

// Two copies of one vault file put back in turn: S1 holds X, S2 (taken after
// X was deleted) does not. After S1 is put back, X is edited and the edit
// survives the deletion; putting S2 back must not delete the edit, which S2
// never saw.
TEST_F(SyncFaults, TwoCopiesOfOneVaultPutBackInTurnKeepAnEditNeitherSaw) {
  Device a{"A"}, b{"B"};
  ASSERT_TRUE(start_with_a_and_x(a, {&b}));
  const NotebookState s1 = a.state;
  remove(a, "x");
  const NotebookState s2 = a.state;
  ASSERT_TRUE(run(a, true));

  a.state = s1;
  save(a, "x", "second text", 3);
  ASSERT_TRUE(run(a, true));
  ASSERT_TRUE(run(b, true));
  ASSERT_EQ(titles_of(b).at("x"), "second text");

  a.state = s2;
  ASSERT_TRUE(run_in_turn({&a, &b, &a}));
  const std::map<std::string, std::string> kept{{"a", "other"}, {"x", "second text"}};
  EXPECT_EQ(titles_of(a), kept);
  EXPECT_EQ(titles_of(b), kept);
}

// A vault file put back from a copy taken before a run that stored an edit
// of X, then X edited before the next run: the new edit is beside the
// stored one, which stays in X's history on every device.
TEST_F(SyncFaults, AVaultPutBackAndEditedBeforeTheNextRunKeepsTheTextStoredSince) {
  Device a{"A"}, b{"B"};
  ASSERT_TRUE(start_with_a_and_x(a, {&b}));
  const NotebookState backup = a.state;
  save(a, "x", "second text", 2);
  ASSERT_TRUE(run(a, true));
  ASSERT_TRUE(run(b, true));

  a.state = backup;
  save(a, "x", "third text", 3);
  ASSERT_TRUE(run_in_turn({&a, &b, &a}));
  for (const Device* d : {&a, &b}) {
    SCOPED_TRACE(d->name);
    EXPECT_EQ(titles_of(*d).at("x"), "third text");
    EXPECT_TRUE(history_holds(*d, "x", "second text"));
  }
}

// A note made and deleted around a run that stored it and did not finish
// (the process killed): the deletion builds on the stored record, and the
// note comes back on no device.
TEST_F(SyncFaults, ANoteMadeAndDeletedAroundADeadRunStaysDeleted) {
  for (const bool second_run_pulls : {false, true}) {
    SCOPED_TRACE(second_run_pulls ? "the next run pulls" : "the next run pushes only");
    wire = settings();
    Device a{"A"}, b{"B"};
    save(a, "a", "other", 1);
    ASSERT_TRUE(run(a, true));
    b.state = a.state;
    save(a, "n", "made", 2);
    EXPECT_FALSE(run(a, true, 0, /*killed=*/true));
    remove(a, "n");
    ASSERT_TRUE(run(a, second_run_pulls)) << last_status;
    ASSERT_TRUE(run_in_turn({&a, &b, &a}));
    const std::map<std::string, std::string> kept{{"a", "other"}};
    EXPECT_EQ(titles_of(a), kept);
    EXPECT_EQ(titles_of(b), kept);
    EXPECT_TRUE(a.state.own_changes.empty());
  }
}

// X's edit is stored by a run that dies; X is deleted; the next run's first
// read of the edit's record is answered missing, while the bucket lists it.
// The record is this device's own: X comes back on no device.
TEST_F(SyncFaults, AnOwnRecordAnsweredMissingButListedBringsNoDeletedNoteBack) {
  for (const bool next_run_pulls : {true, false}) {
    SCOPED_TRACE(next_run_pulls ? "the next run pulls" : "the next run pushes only");
    Device a{"A"}, b{"B"};
    ASSERT_TRUE(start_with_a_and_x(a, {&b}));
    save(a, "x", "second text", 2);
    EXPECT_FALSE(run(a, true, /*dropped_stores=*/1));
    ASSERT_EQ(a.state.own_changes.size(), 1u);
    remove(a, "x");
    transport->answer_missing(change_object_name(a.state.own_changes[0]));
    // Whether this run goes through is the bucket's to decide; it must bring nothing back.
    run(a, next_run_pulls);
    EXPECT_FALSE(titles_of(a).contains("x"));
    ASSERT_TRUE(run_in_turn({&a, &b, &a, &b}));
    const std::map<std::string, std::string> kept{{"a", "other"}};
    EXPECT_EQ(titles_of(a), kept);
    EXPECT_EQ(titles_of(b), kept);
    EXPECT_TRUE(a.state.own_changes.empty());
  }
}

// Records of notes with large attachments that a run stored and no cursor
// kept (the program quit during the run): the runs after it take them back
// without restoring the attachments the notebook still holds.
TEST_F(SyncFaults, RecordsWithLargeAttachmentsLeftByADeadRunNeverStopSync) {
  std::mt19937 random(7);
  auto image = [&](std::size_t bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string url = "data:image/png;base64,";
    url.reserve(url.size() + bytes / 3 * 4);
    for (std::size_t k = 0; k < bytes / 3 * 4; ++k) url.push_back(kDigits[random() % 64]);
    return url;
  };
  struct Case {
    const char* name;
    int notes;
    std::size_t image_bytes;
    int versions;
    bool edited_since;
  };
  for (const Case& c :
       {Case{"34 notes with a 3 MB image each", 34, 3'000'000, 0, false},
        Case{"one note with a 10 MB photo and ten versions", 1, 10'000'000, 10, false},
        Case{"one note with a 10 MB photo and ten versions, edited since", 1, 10'000'000, 10, true}}) {
    SCOPED_TRACE(c.name);
    wire = settings();
    Device a{"A"}, b{"B"};
    save(a, "a", "other", 1);
    ASSERT_TRUE(run(a, true));
    b.state = a.state;
    for (int k = 0; k < c.notes; ++k) {
      const std::string id = "p" + std::to_string(k);
      save(b, id, id, 2);
      Note& note = b.state.notes.back();
      note.body = "<p><img src=\"" + image(c.image_bytes) + "\"></p>";
      if (c.versions > 0) {
        note.history.emplace();
        for (int v = 0; v < c.versions; ++v)
          note.history->push_back(NoteVersion{"v" + std::to_string(v), note.body, 2, std::nullopt});
      }
    }
    // B's run stores every record, then the program quits before it keeps the cursor.
    EXPECT_FALSE(run(b, true, 0, /*killed=*/true));
    if (c.edited_since) save(b, "p0", "edited again", 3);
    ASSERT_TRUE(run(b, false)) << last_status;
    ASSERT_TRUE(run(b, true)) << last_status;
    ASSERT_TRUE(run(b, true)) << last_status;
    // Every record the dead run stored is B's own, and none was stored twice.
    ASSERT_TRUE(b.state.sync);
    EXPECT_EQ(b.state.sync->notes.size(), 1u + static_cast<std::size_t>(c.notes));
    EXPECT_EQ(b.state.sync->applied.size(), static_cast<std::size_t>(c.notes) + (c.edited_since ? 1u : 0u));
    EXPECT_EQ(titles_of(b).size(), 1u + static_cast<std::size_t>(c.notes));
  }
}

// Three devices, copies of one notebook that never synced, edit, create and
// delete notes and run push-only and full runs in a random order; runs die at
// a random request (before it is sent or after its answer), lose the answers
// of stores, or are killed after they ended; a device's vault file is put
// back from a copy taken at any time (a backup, or the file as it was after
// a full run before the last), or replaced by another device's. Once every
// device has made full runs without faults, all hold the same notes; every
// note a run kept in a cursor and no device deleted is there, and a deleted
// note is back only with a text its deleting device never held (an edit made
// beside the deletion) or one a vault file put back held. The histories are
// fixed so that a run repeats: each of them brought a deleted note back on an
// earlier version of the engine, at the length given (a longer one can mend
// what a shorter one shows). TARNIX_SYNC_SEED replays one seed,
// TARNIX_SYNC_SEEDS=N runs seeds 1 to N, and TARNIX_SYNC_STEPS sets the steps
// of each history (100 for those).
TEST_F(SyncFaults, RandomHistoriesOfThreeDevicesLoseNoNoteAndReviveNone) {
  struct History {
    unsigned seed;
    int steps;
  };
  std::vector<History> histories{{2, 60}, {40, 60}, {29, 80}, {25, 100}};
  const char* given = std::getenv("TARNIX_SYNC_SEED");
  const char* count = std::getenv("TARNIX_SYNC_SEEDS");
  const char* steps = std::getenv("TARNIX_SYNC_STEPS");
  const int step_count = steps && *steps ? std::stoi(steps) : 100;
  if (given && *given) {
    histories = {{static_cast<unsigned>(std::stoul(given)), step_count}};
  } else if (count && *count) {
    histories.clear();
    for (unsigned k = 1; k <= std::stoul(count); ++k) histories.push_back({k, step_count});
  } else if (steps && *steps) {
    for (History& history : histories) history.steps = step_count;
  }
  int failed = 0;
  const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (const History& history : histories) {
    const int parts = result.total_part_count();
    random_history(history.seed, history.steps);
    if (result.total_part_count() != parts) {
      std::fprintf(stderr, "history %u of %d steps failed\n", history.seed, history.steps);
      if (++failed >= 5) break;
    }
  }
  std::fprintf(stderr, "%zu histories run\n", histories.size());
}

void SyncFaults::random_history(unsigned seed, int step_count) {
  SCOPED_TRACE("TARNIX_SYNC_SEED=" + std::to_string(seed) +
               " TARNIX_SYNC_STEPS=" + std::to_string(step_count));
  std::mt19937 random(seed);
  auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  wire = settings();

  std::array<Device, 3> devices{Device("A"), Device("B"), Device("C")};
  for (int k = 0; k < 3; ++k) save(devices[0], "n" + std::to_string(k), "n" + std::to_string(k) + " v0", 1);
  devices[1].state = devices[2].state = devices[0].state;
  std::array<std::map<std::string, std::set<std::string>>, 3> held;  // device -> note -> texts it held
  std::set<std::string> deleted;
  std::map<std::string, std::set<std::string>> held_by_deleters;
  // Notes a run that went through kept in a cursor: in the bucket for sure.
  std::set<std::string> acknowledged;
  // Texts a vault file put back held: the person brought them back.
  std::map<std::string, std::set<std::string>> restored_texts;
  auto note_what_is_held = [&](std::size_t i) {
    for (const auto& [id, title] : titles_of(devices[i])) held[i][id].insert(title);
  };
  for (std::size_t i = 0; i < 3; ++i) note_what_is_held(i);

  // Deletions in a device's vault file that no run that went through has
  // kept yet, with the texts the device held of each note.
  using Held = std::map<std::string, std::set<std::string>>;
  std::array<Held, 3> pending;
  // A copy of each device's vault file: a backup taken at any time, or the
  // file as it was after its full run before the last. What the device held
  // when it was taken goes with it: a deletion made after the file is put
  // back deletes only what that file knew.
  struct FileCopy {
    NotebookState state;
    Held held;
    Held pending;
  };
  std::array<std::optional<FileCopy>, 3> last_synced;
  std::array<std::optional<FileCopy>, 3> copies;
  int restores = 0;
  auto put_back = [&](std::size_t i, const FileCopy& file) {
    // A deletion the replaced file held may not have reached the bucket: the
    // note may come back with what the device held of it.
    for (const auto& [id, texts] : pending[i]) restored_texts[id].insert(texts.begin(), texts.end());
    devices[i].state = file.state;
    held[i] = file.held;
    pending[i] = file.pending;
    for (const auto& [id, title] : titles_of(devices[i])) restored_texts[id].insert(title);
    ++restores;
  };
  std::int64_t time = 1;
  int next_note = 3;
  for (int step = 0; step < step_count; ++step) {
    const std::size_t i = below(3);
    Device& d = devices[i];
    const unsigned choice = below(100);
    ++time;
    if (choice < 30) {
      const auto titles = titles_of(d);
      std::string id;
      if (titles.empty() || below(6) == 0) {
        id = "n" + std::to_string(next_note++);
      } else {
        id = std::next(titles.begin(), below(static_cast<unsigned>(titles.size())))->first;
      }
      save(d, id, id + " v" + std::to_string(time) + " on " + d.name, time);
    } else if (choice < 42) {
      // A device that never synced cannot tell its deletions from notes it has
      // not seen yet; it starts from the checkpoint's notes.
      if (!d.state.sync) continue;
      const auto titles = titles_of(d);
      if (titles.empty()) continue;
      const std::string id = std::next(titles.begin(), below(static_cast<unsigned>(titles.size())))->first;
      deleted.insert(id);
      held_by_deleters[id].insert(held[i][id].begin(), held[i][id].end());
      pending[i][id].insert(held[i][id].begin(), held[i][id].end());
      remove(d, id);
    } else if (choice < 48) {
      if (!copies[i]) continue;
      put_back(i, *copies[i]);
    } else if (choice < 51) {
      const std::size_t j = (i + 1 + below(2)) % 3;
      put_back(i, FileCopy{devices[j].state, held[j], pending[j]});
    } else if (choice < 55) {
      copies[i] = FileCopy{d.state, held[i], pending[i]};
    } else {
      const bool pull = below(2) == 0;
      const unsigned fault = below(10);
      if (fault < 2) transport->reset(static_cast<int>(below(12)), below(2) == 0);
      const bool ran =
          run(d, pull, fault == 2 || fault == 3 ? 1 + static_cast<int>(below(2)) : 0, fault == 4);
      if (ran && d.state.sync) {
        for (const auto& [id, title] : titles_of(d))
          if (d.state.sync->notes.contains(id)) acknowledged.insert(id);
        std::erase_if(pending[i],
                      [&](const auto& entry) { return !d.state.sync->notes.contains(entry.first); });
      }
      if (ran && pull) {
        note_what_is_held(i);
        if (below(2) == 0) copies[i] = std::exchange(last_synced[i], FileCopy{d.state, held[i], pending[i]});
      }
    }
    note_what_is_held(i);
    // TARNIX_SYNC_TRACE prints each step: the device, the choice, the last
    // run's status and the notes it holds, to follow a failing seed.
    if (std::getenv("TARNIX_SYNC_TRACE")) {
      std::string line =
          std::to_string(step) + " " + d.name + " c" + std::to_string(choice) + " " + last_status + " |";
      for (const auto& [id, title] : titles_of(d)) line += " " + title;
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  // What the devices hold now their final runs push: none of it may go unless deleted.
  for (const Device& d : devices)
    for (const auto& [id, title] : titles_of(d)) acknowledged.insert(id);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(run(devices[i], true)) << devices[i].name << ": " << last_status;
      note_what_is_held(i);
    }
  }
  if (step_count >= 100) {
    EXPECT_GT(restores, 0);
  }
  const auto final_titles = titles_of(devices[0]);
  EXPECT_EQ(titles_of(devices[1]), final_titles);
  EXPECT_EQ(titles_of(devices[2]), final_titles);
  for (const std::string& id : acknowledged) {
    if (!deleted.contains(id)) {
      EXPECT_TRUE(final_titles.contains(id)) << id << " was lost";
    }
  }
  for (const auto& [id, title] : final_titles) {
    if (deleted.contains(id)) {
      EXPECT_FALSE(held_by_deleters[id].contains(title) && !restored_texts[id].contains(title))
          << id << " came back as \"" << title << "\"";
    }
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing
