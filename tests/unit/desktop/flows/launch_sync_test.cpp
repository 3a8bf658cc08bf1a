// The first sync of a vault that never synced, made while the open merges the
// launch draft, against an in-memory bucket behind the real client: like
// every run it notes the ids of the records it is about to store in the vault
// file before it stores any, so that a run cut short leaves no record that
// a later run takes for another device's.
#include "../controller/sync_fixture.hpp"
#include "desktop/flows/open_library_command.hpp"
#include "desktop/flows/unlocked_vault.hpp"
#include "desktop/page_protocol/editor_payloads.hpp"
#include "flows_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace asio = boost::asio;
using testing_support::BucketFault;
using testing_support::BucketRequest;

class LaunchSyncTest : public FlowsTest, public ::testing::WithParamInterface<bool> {
 protected:
  ~LaunchSyncTest() override { stop_work(); }  // the bucket hooks record into members

  // A controller whose launch sync is the real one; nothing else syncs.
  std::shared_ptr<Controller> controller() {
    auto s = services();
    s.secret_store = secrets;
    s.s3_transport = bucket;
    auto c = new_controller(std::move(s), true);
    auto& hooks = c->flow_slots().hooks;
    hooks.load_sync_settings = [](Controller&) { return false; };
    hooks.restart_poll_task = [](Controller&) {};
    hooks.stop_poll_task = [](Controller&) {};
    hooks.request_sync = [](Controller&, bool, bool, bool) {};
    hooks.disconnect_relay = [](Controller&) {};
    c->state().lock()->sync_settings = wire;
    return c;
  }

  static UnlockFlow hand_over(TestVault vault, std::string plain) {
    return [vault = std::move(vault), plain](std::shared_ptr<Controller>) -> asio::awaitable<UnlockOutcome> {
      co_return std::optional<UnlockedVault>(
          UnlockedVault{secure_bytes(bytes_of(plain)), vault.document, vault.key, false});
    };
  }

  static json::Value draft(const Note& note) {
    json::Object object;
    object.emplace("note", note_to_value(note));
    return json::Value(std::move(object));
  }

  // One later run of a device holding `state` in a file of this vault, kept
  // as the program keeps it; false when it failed.
  bool sync(NotebookState& state) { return sync_device(state, vault, wire, secrets, bucket); }

  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<testing_support::MemoryBucket> bucket = std::make_shared<testing_support::MemoryBucket>();
  TestVault vault;
  Wire wire;
};

// Device B synced first and made the checkpoint; this device, whose vault
// never synced, holds a note N that B lacks. Its launch sync stores N's
// record and is cut short there: the connection breaks (the open goes on and
// writes its merge), or the program quits (the vault file stays as the run
// left it). N deleted, the next runs keep it deleted on both devices.
TEST_P(LaunchSyncTest, ANoteSentByACutShortFirstSyncAndDeletedSinceStaysDeleted) {
  const bool quits = GetParam();
  {
    const NotebookState held = notebook({make_note("a", "A"), make_note("n", "N")});
    const std::string plain = state_json(held);
    const auto file = vault_file_path(dir, false);
    vault = make_vault(plain, file);
    secrets->store_secret(vault.document.id, "SECRET");
    wire = test_bucket_settings(vault.document.id);

    NotebookState b = notebook({make_note("a", "A")});
    ASSERT_TRUE(sync(b));

    // The store of N's record is kept and its answer lost; what the vault
    // file holds at that moment is what a program that quit there leaves.
    std::mutex mutex;
    std::optional<std::string> record;
    std::vector<std::string> noted_at_store;
    std::string file_at_store;
    bucket->before_request = [&](const BucketRequest& r) {
      if (r.method != "PUT" || !r.key.ends_with(".tarnixchange")) return;
      std::lock_guard guard(mutex);
      const std::string name = r.key.substr(r.key.rfind('/') + 1);
      record = name.substr(0, name.find('.'));
      noted_at_store = read_file_state(file, vault.key)->own_changes;
      file_at_store = read_text(file);
    };
    bucket->fault = [](const BucketRequest& r) {
      return r.method == "PUT" && r.key.ends_with(".tarnixchange") ? BucketFault::StoreThenLose
                                                                   : BucketFault::None;
    };
    auto c = controller();
    ASSERT_EQ(*run(editor_open_library(c, draft(make_note("d", "Draft")), hand_over(vault, plain))),
              json::Value(true));
    bucket->before_request = nullptr;
    bucket->fault = nullptr;
    ASSERT_TRUE(record);
    EXPECT_EQ(noted_at_store, std::vector<std::string>{*record});
    if (quits) write_text(file, file_at_store);
    NotebookState a = *read_file_state(file, vault.key);
    EXPECT_FALSE(a.sync);
    EXPECT_EQ(a.own_changes, std::vector<std::string>{*record});
    EXPECT_EQ(titles(a),
              quits ? (std::vector<std::string>{"A", "N"}) : (std::vector<std::string>{"A", "N", "Draft"}));

    std::erase_if(a.notes, [](const Note& n) { return n.id == "n"; });
    for (NotebookState* device : {&a, &b, &a, &b}) ASSERT_TRUE(sync(*device));
    const std::vector<std::string> kept =
        quits ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "d"};
    EXPECT_EQ(note_ids(a), kept);
    EXPECT_EQ(note_ids(b), kept);
    EXPECT_TRUE(a.own_changes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(BrokenOrQuit, LaunchSyncTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ProgramQuits" : "ConnectionBreaks"; });

}  // namespace
}  // namespace tarnix::desktop::testing
