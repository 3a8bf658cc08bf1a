// Bucket runs of several devices of one vault against the S3-compatible test
// server, each device with its own sync cache, its notebook kept as the
// program keeps it (a push-only run stores only its cursor, a full run its
// notes and cursor), and runs that die: the server's answer to a store is
// lost after the server kept the object, and nothing of the run is stored.
// No note that no device deleted may go, and no deleted note may come back.
#include <gtest/gtest.h>

#include <atomic>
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

// Passes every request to the server; the answers of the stores it is told to
// drop are lost on the way back, as when a connection breaks after the server
// kept the object.
class AnswerDroppingTransport final : public S3Transport {
 public:
  explicit AnswerDroppingTransport(std::shared_ptr<S3Transport> inner) : inner_(std::move(inner)) {}

  std::expected<S3Response, CoreError> send_s3_request(const S3Request& request) override {
    auto answer = inner_->send_s3_request(request);
    const bool store = request.method == "PUT" && request.url.path().ends_with(".tarnixchange");
    if (store && answer && drop_next_stores > 0) {
      --drop_next_stores;
      return std::unexpected(CoreError(CoreErrorKind::Network, "connection dropped"));
    }
    return answer;
  }
  std::atomic<int> drop_next_stores{0};

 private:
  std::shared_ptr<S3Transport> inner_;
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
    transport = std::make_shared<AnswerDroppingTransport>(platform::make_s3_http_agent());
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

  // One run of the device, stored as the program stores it; false when it failed.
  bool run(Device& d, bool pull, int dropped_stores = 0) {
    auto document = reseal_vault_payload(vault.document, bytes_of(state_json(d.state)), vault.key);
    EXPECT_TRUE(document);
    transport->drop_next_stores = dropped_stores;
    auto outcome = run_bucket_sync(
        BucketSyncInput{wire, *document, vault.key, secrets, pull, d.cache.path(), transport});
    transport->drop_next_stores = 0;
    if (outcome.status_text.starts_with(kSyncErrorPrefix)) return false;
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
  std::shared_ptr<AnswerDroppingTransport> transport;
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

}  // namespace
}  // namespace tarnix::desktop::testing
