// Bucket runs of several devices of one vault against the S3-compatible test
// server, each device with its own sync cache, its notebook kept as the
// program keeps it (a push-only run stores only its cursor, a full run its
// notes and cursor), and runs that die: the server's answer to a store is
// lost after the server kept the object, and nothing of the run is stored.
// No note that no device deleted may go, and no deleted note may come back.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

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
// change records.
class FaultyTransport final : public S3Transport {
 public:
  explicit FaultyTransport(std::shared_ptr<S3Transport> inner) : inner_(std::move(inner)) {}

  std::expected<S3Response, CoreError> send_s3_request(const S3Request& request) override {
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
  std::atomic<int> drop_next_stores{0};
  std::atomic<int> break_request{-1};
  std::atomic<bool> after_answer{false};

 private:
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
    auto outcome = run_bucket_sync(
        BucketSyncInput{wire, *document, vault.key, secrets, pull, d.cache.path(), transport});
    transport->reset();
    if (outcome.status_text.starts_with(kSyncErrorPrefix) || killed) return false;
    EXPECT_TRUE(outcome.status_text == kPushedText || outcome.status_text == kUpToDateText)
        << d.name << ": " << outcome.status_text;
    if (pull && outcome.pulled_state) d.state = *outcome.pulled_state;
    if (!pull && outcome.cursor) d.state.sync = *outcome.cursor;
    return true;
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
TEST_F(SyncFaults, ARecordWhoseAnswerWasLostIsAnAncestorOfTheDevicesLaterChanges) {
  for (const bool second_run_pulls : {false, true}) {
    SCOPED_TRACE(second_run_pulls ? "second run pulls" : "second run pushes only");
    wire = settings();
    Device a{"A"}, b{"B"};
    save(a, "a", "other", 1);
    ASSERT_TRUE(run(a, true));
    b.state = a.state;

    save(b, "x", "first text", 2);
    EXPECT_FALSE(run(b, true, /*dropped_stores=*/1));
    save(b, "x", "second text", 3);
    ASSERT_TRUE(run(b, second_run_pulls));
    remove(b, "x");
    ASSERT_TRUE(run(b, true));
    ASSERT_TRUE(run(a, true));
    EXPECT_EQ(titles_of(b), (std::map<std::string, std::string>{{"a", "other"}}));
    EXPECT_EQ(titles_of(a), (std::map<std::string, std::string>{{"a", "other"}}));
  }
}

// Three devices, copies of one notebook that never synced, edit, create and
// delete notes and run push-only and full runs in a random order; runs die at
// a random request (before it is sent or after its answer), lose the answers
// of stores, or are killed after they ended. Once every device has made full
// runs without faults, all hold the same notes; every note no device deleted
// is there, and a deleted note is back only with a text its deleting device
// never held (an edit made beside the deletion). The seed is fixed so that a
// run repeats; TARNIX_SYNC_SEED tries or replays another.
TEST_F(SyncFaults, RandomHistoriesOfThreeDevicesLoseNoNoteAndReviveNone) {
  const char* given = std::getenv("TARNIX_SYNC_SEED");
  const unsigned seed = given && *given ? static_cast<unsigned>(std::stoul(given)) : 20261216u;
  SCOPED_TRACE("TARNIX_SYNC_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  wire = settings();

  std::array<Device, 3> devices{Device("A"), Device("B"), Device("C")};
  for (int k = 0; k < 3; ++k) save(devices[0], "n" + std::to_string(k), "n" + std::to_string(k) + " v0", 1);
  devices[1].state = devices[2].state = devices[0].state;
  std::array<std::map<std::string, std::set<std::string>>, 3> held;  // device -> note -> texts it held
  std::set<std::string> created{"n0", "n1", "n2"};
  std::set<std::string> deleted;
  std::map<std::string, std::set<std::string>> held_by_deleters;
  auto note_what_is_held = [&](std::size_t i) {
    for (const auto& [id, title] : titles_of(devices[i])) held[i][id].insert(title);
  };
  for (std::size_t i = 0; i < 3; ++i) note_what_is_held(i);

  std::int64_t time = 1;
  int next_note = 3;
  constexpr int kSteps = 300;
  for (int step = 0; step < kSteps; ++step) {
    const std::size_t i = below(3);
    Device& d = devices[i];
    const unsigned choice = below(100);
    ++time;
    if (choice < 30) {
      const auto titles = titles_of(d);
      std::string id;
      if (titles.empty() || below(6) == 0) {
        id = "n" + std::to_string(next_note++);
        created.insert(id);
      } else {
        id = std::next(titles.begin(), below(static_cast<unsigned>(titles.size())))->first;
      }
      save(d, id, id + " v" + std::to_string(time) + " on " + d.name, time);
    } else if (choice < 42) {
      // A device that never synced cannot tell its deletions from notes it has
      // not seen yet; it starts from the checkpoint's notes.
      const auto titles = titles_of(d);
      if (!d.state.sync || titles.empty()) continue;
      const std::string id = std::next(titles.begin(), below(static_cast<unsigned>(titles.size())))->first;
      deleted.insert(id);
      held_by_deleters[id].insert(held[i][id].begin(), held[i][id].end());
      remove(d, id);
    } else {
      const bool pull = below(2) == 0;
      const unsigned fault = below(10);
      if (fault < 2) transport->reset(static_cast<int>(below(12)), below(2) == 0);
      run(d, pull, fault == 2 || fault == 3 ? 1 + static_cast<int>(below(2)) : 0, fault == 4);
    }
    note_what_is_held(i);
  }

  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(run(devices[i], true)) << devices[i].name;
      note_what_is_held(i);
    }
  }
  const auto final_titles = titles_of(devices[0]);
  EXPECT_EQ(titles_of(devices[1]), final_titles);
  EXPECT_EQ(titles_of(devices[2]), final_titles);
  for (const std::string& id : created) {
    if (!deleted.contains(id)) {
      EXPECT_TRUE(final_titles.contains(id)) << id << " was lost";
    }
  }
  for (const auto& [id, title] : final_titles) {
    if (deleted.contains(id)) {
      EXPECT_FALSE(held_by_deleters[id].contains(title)) << id << " came back as \"" << title << "\"";
    }
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing
