// Two controllers of one vault, each with its own data folder and editor
// double, syncing through the S3-compatible test server and hearing of each
// other's changes through the relay test server; and the lock leaving the
// relay room. Virtual time moves by hand; the test waits on events.
#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "core/json/base64.hpp"
#include "core/relay/relay_room.hpp"
#include "core/relay/relay_setting.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/media_ingest.hpp"
#include "desktop/controller/media_uploads.hpp"
#include "desktop/controller/media_vault.hpp"
#include "desktop/controller/sync_apply.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/shell/lock_flow.hpp"
#include "desktop/sync_setup/sync_tab.hpp"
#include "platform/base/thread_scheduler.hpp"
#include "platform/net/websocket_connector.hpp"
#include "sync_fixture.hpp"
#include "tests/integration/net/relay_process.hpp"
#include "tests/integration/relay/relay_control.hpp"
#include "tests/support/loopback_proxy.hpp"
#include "tests/support/s3rver_process.hpp"

namespace tarnix::desktop::testing {
namespace {

using namespace std::chrono_literals;
using Kind = BackgroundApplyOutcome::Kind;

struct Device {
  std::filesystem::path dir;
  std::shared_ptr<SyncUi> ui = std::make_shared<SyncUi>();
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<platform::ThreadScheduler> scheduler;
  std::shared_ptr<platform::NotifyRelay> relay;
  std::shared_ptr<Controller> controller;
  VaultKey key;

  std::filesystem::path file() const { return vault_file_path(dir, false); }
  NotebookState stored() const { return *read_file_state(file(), key); }
  bool idle() const { return !controller->state().lock()->sync_running.running; }
  std::size_t calls(std::string_view name) const {
    auto all = ui->calls();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), std::string(name)));
  }
};

class ControllerSyncE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s3) << "the S3 test server did not start";
    ASSERT_TRUE(relay_server) << "the relay test server did not start";
    root = std::filesystem::temp_directory_path() / ("tarnix-e2e-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
  }
  void TearDown() override {
    for (auto* d : {&a, &b}) {
      if (d->relay) d->relay->disconnect_relay();
    }
    runtime->shutdown();
    pool->join();
    for (auto* d : {&a, &b}) {
      if (d->scheduler) d->scheduler->stop_notify_scheduler();
    }
    std::filesystem::remove_all(root);
  }

  Wire settings(const VaultId& id) {
    S3SyncConfig config;
    config.endpoint = "http://127.0.0.1:" + std::to_string(bucket_port ? bucket_port : s3->port());
    config.region = "us-east-1";
    config.bucket = "notebook";
    config.prefix = "e2e";
    config.path_style = true;
    config.access_key_id = "S3RVER";
    config.notify_url = "ws://127.0.0.1:" + std::to_string(relay_server->port());
    return Wire{id, config, std::nullopt};
  }

  void start(Device& d, const std::string& name, const TestVault& vault) {
    d.dir = root / name;
    std::filesystem::create_directories(d.dir);
    auto encoded = encode_vault_document(vault.document);
    ASSERT_TRUE(platform::write_file_atomically(d.file(), bytes_of(*encoded), true));
    d.key = vault.key;
    d.secrets->store_secret(vault.document.id, "S3RVER");
    d.scheduler = platform::start_notify_scheduler(clock);
    d.relay =
        platform::create_notify_relay(platform::create_socket_connector(), d.scheduler, [] { return 0.5; });
    ControllerServices s;
    s.data_dir = d.dir;
    s.ui = d.ui;
    s.secret_store = d.secrets;
    s.relay = d.relay;
    s.runtime = runtime;
    s.blocking = pool;
    s.clock = clock;
    d.controller = new_controller(s, false);
    install_vault(*d.controller,
                  VaultInstall{false, vault.document, vault.key, "", settings(vault.document.id)});
    install_relay_listeners(d.controller);
    on_main_window_focus(*d.controller, true);
  }

  void local_save(Device& d, const std::string& id, const std::string& title) {
    auto ticket = d.controller->state().lock()->open_ticket();
    auto doc = *d.controller->current_vault_document();
    auto state = *read_vault_state(doc, d.key, doc.id);
    for (auto& note : state.notes) {
      if (*note.id == id) {
        note.title = title;
        note.updated += 1000;
      }
    }
    ASSERT_TRUE(seal_and_write_vault_state(*d.controller, *ticket, state));
    schedule_sync_after_save(*d.controller);
  }

  // The relay server's room of the vault: how many connections are in it.
  std::string room_members(const TestVault& vault) {
    const std::string base = "ws://127.0.0.1:" + std::to_string(relay_server->port());
    auto url = resolve_relay_url(std::optional<std::string_view>(base));
    auto room = build_relay_room(*url, vault.document.id, vault.key);
    const std::string room_id = room->url.substr(room->url.size() - 64);
    return test::relay_control(relay_server->port(), "members/" + room_id).value_or("<no answer>");
  }

  LockOutcome lock(Device& d) {
    std::promise<LockOutcome> done;
    auto outcome = done.get_future();
    runtime->spawn(
        [](std::shared_ptr<Controller> c, std::promise<LockOutcome>& done) -> boost::asio::awaitable<void> {
          done.set_value(co_await run_lock_vault(c, {}));
        }(d.controller, done));
    return outcome.get();
  }

  // Moves virtual time in small steps until `done` holds.
  template <class Pred>
  bool step_until(Pred done, std::chrono::seconds limit = 60s) {
    return eventually(
        [&] {
          if (done()) return true;
          clock->advance(100ms);
          std::this_thread::sleep_for(5ms);
          return done();
        },
        limit);
  }

  std::optional<testing_support::S3rverProcess> s3 =
      testing_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"notebook"});
  std::optional<test::RelayProcess> relay_server = test::RelayProcess::start({"--control"});
  std::shared_ptr<platform::Runtime> runtime = platform::Runtime::start("e2e", 3);
  std::shared_ptr<platform::BlockingPool> pool = std::make_shared<platform::BlockingPool>(3);
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  std::filesystem::path root;
  int bucket_port = 0;  // the devices reach the bucket here when set (a proxy)
  Device a, b;
};

// A note whose body holds a picture of `size` bytes.
Note picture_note(const std::string& id, const std::string& title, std::size_t size) {
  std::string picture(size, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 + i / 4096);
  Note note = make_note(id, title);
  note.body =
      "<p>Scan</p><img src=\"data:image/png;base64," +
      json::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size())) +
      "\" alt=\"scan.png\">";
  return note;
}

TEST_F(ControllerSyncE2E, EditsTravelAndTheNoteBeingEditedIsKept) {
  auto vault = make_vault(state_json(notebook({make_note("n", "Shared"), make_note("m", "Other")})));
  start(a, "a", vault);
  ASSERT_TRUE(step_until([&] { return a.idle() && a.stored().sync.has_value(); }));
  start(b, "b", vault);
  ASSERT_TRUE(step_until([&] {
    return b.idle() && a.relay->get_relay_connection_state() == platform::RelayConnectionState::Connected &&
           b.relay->get_relay_connection_state() == platform::RelayConnectionState::Connected;
  }));

  // A saves; a quiet push follows; B hears of it and its page receives A's note.
  const auto saved_at = clock->steady_now();
  local_save(a, "m", "Other from A");
  ASSERT_TRUE(step_until([&] { return b.stored().notes[1].title == "Other from A" && b.idle(); }));
  // Through the relay notice, not B's 30-second poll.
  EXPECT_LT(clock->steady_now() - saved_at, 30s);
  EXPECT_GE(b.calls("applyBackgroundSyncedNotes"), 1u);
  auto applied = b.ui->applied_notes();
  EXPECT_EQ(applied.back()[1].title, "Other from A");

  // B edits the note A is editing (and another): A keeps its text for now.
  a.ui->background_answer = BackgroundApplyOutcome{Kind::Partial, "n"};
  local_save(b, "n", "Shared from B");
  local_save(b, "m", "Other from B");
  ASSERT_TRUE(step_until([&] {
    return a.controller->last_status_text() ==
           std::optional<std::string>(std::string(kUpdatedWhileEditingText));
  }));
  ASSERT_TRUE(step_until([&] { return a.idle(); }));
  EXPECT_EQ(titles(a.stored()), (std::vector<std::string>{"Shared", "Other from B"}));

  // A stops editing: the next run brings B's text of the note.
  a.ui->background_answer = BackgroundApplyOutcome{Kind::Applied, {}};
  ASSERT_TRUE(step_until([&] { return a.idle() && a.stored().notes[0].title == "Shared from B"; }));
  ASSERT_TRUE(step_until([&] { return b.idle(); }));
  EXPECT_EQ(titles(a.stored()), titles(b.stored()));
}

// A note with the largest picture a note may hold, made on one device: its
// push stores it, the other device pulls it whole, and a title edit made
// after it travels too.
TEST_F(ControllerSyncE2E, TheLargestPictureANoteHoldsTravelsWhole) {
  std::string picture(25'164'800, '\0');
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 7 + i / 4096);
  Note note = make_note("p", "Scan");
  note.body =
      "<p>Scan</p><img src=\"data:image/png;base64," +
      json::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size())) +
      "\" alt=\"scan.png\">";
  auto vault = make_vault(state_json(notebook({make_note("m", "Other")})));
  start(a, "a", vault);
  ASSERT_TRUE(step_until([&] { return a.idle() && a.stored().sync.has_value(); }));
  start(b, "b", vault);
  ASSERT_TRUE(step_until([&] {
    return b.idle() && b.stored().sync.has_value() &&
           a.relay->get_relay_connection_state() == platform::RelayConnectionState::Connected &&
           b.relay->get_relay_connection_state() == platform::RelayConnectionState::Connected;
  }));

  {
    auto ticket = a.controller->state().lock()->open_ticket();
    auto doc = *a.controller->current_vault_document();
    auto state = *read_vault_state(doc, a.key, doc.id);
    state.notes.push_back(note);
    ASSERT_TRUE(seal_and_write_vault_state(*a.controller, *ticket, state));
    schedule_sync_after_save(*a.controller);
  }
  auto note_on_b = [&](std::string_view title) -> std::optional<Note> {
    // Read while runs go on too: under the sanitizers B's polls of a vault this
    // large follow each other closely, and the file is only ever replaced whole.
    for (Note& n : b.stored().notes)
      if (n.id == std::optional<std::string>("p") && n.title == title) return std::move(n);
    return std::nullopt;
  };
  // Tens of megabytes sealed, stored and read back: slow under the sanitizers.
  const bool arrived = step_until([&] { return note_on_b("Scan").has_value(); }, 300s);
  if (!arrived) {
    std::string seen;
    for (const Note& n : b.stored().notes) seen += *n.id + ":" + n.title + " ";
    for (const auto& call : b.ui->calls()) seen += "[" + call + "]";
    FAIL() << a.controller->last_status_text().value_or("") << " / "
           << b.controller->last_status_text().value_or("") << " / B holds " << seen;
  }
  EXPECT_TRUE(note_on_b("Scan")->body == note.body) << "the picture did not arrive whole";

  local_save(a, "p", "Scan, cropped");
  ASSERT_TRUE(step_until([&] { return note_on_b("Scan, cropped").has_value(); }, 300s))
      << a.controller->last_status_text().value_or("") << " / "
      << b.controller->last_status_text().value_or("");
  EXPECT_TRUE(note_on_b("Scan, cropped")->body == note.body);
}

// Locking with instant sync set up and the window focused leaves the room at
// once, not when focus is lost.
TEST_F(ControllerSyncE2E, LockLeavesTheRelayRoom) {
  auto vault = make_vault(state_json(notebook({make_note("n", "Shared")})));
  start(a, "a", vault);
  ASSERT_TRUE(step_until([&] {
    return a.idle() && a.relay->get_relay_connection_state() == platform::RelayConnectionState::Connected;
  }));
  ASSERT_TRUE(eventually([&] { return room_members(vault) == "1"; }));

  EXPECT_EQ(lock(a), LockOutcome::Locked);
  EXPECT_TRUE(a.controller->is_launch_draft_mode());
  EXPECT_EQ(a.relay->get_relay_connection_state(), platform::RelayConnectionState::Disconnected);
  EXPECT_TRUE(eventually([&] { return room_members(vault) == "0"; })) << room_members(vault);
}

// A video uploaded to the bucket counts among the attachments: in the usage a
// sync run leaves behind and in a fresh measurement of the vault folder.
TEST_F(ControllerSyncE2E, AnUploadedVideoCountsInTheBucketUsage) {
  auto vault = make_vault(state_json(notebook({make_note("n", "Shared")})));
  start(a, "a", vault);
  ASSERT_TRUE(step_until([&] { return a.idle() && a.stored().sync.has_value(); }));

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto item = import_one_video(
      a.controller, std::filesystem::path(TARNIX_SOURCE_DIR) / "tests/app/fixtures/clip.webm", 1, cancel);
  ASSERT_TRUE(item) << item.error();
  ASSERT_TRUE(upload_media_now(*a.controller));
  const auto store = open_media_store_for_vault(*a.controller);
  ASSERT_TRUE(store);
  const auto media_size = static_cast<std::int64_t>(
      std::filesystem::file_size((*store)->media_file_path(*parse_media_id(item->id))));

  auto kept = a.controller->state().lock()->sync_settings->usage;
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->blob_count, 1);
  EXPECT_EQ(kept->blobs_bytes, media_size);

  std::promise<std::expected<UsageNotice, std::string>> done;
  auto measured = done.get_future();
  runtime->spawn(
      [](std::shared_ptr<Controller> c,
         std::promise<std::expected<UsageNotice, std::string>>& done) -> boost::asio::awaitable<void> {
        done.set_value(co_await refresh_bucket_usage(c));
      }(a.controller, done));
  const auto notice = measured.get();
  ASSERT_TRUE(notice) << notice.error();
  const auto usage = a.controller->state().lock()->sync_settings->usage;
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->blob_count, 1);
  EXPECT_EQ(usage->blobs_bytes, media_size);
  EXPECT_GT(usage->checkpoint_bytes, 0);
  EXPECT_EQ(usage->total_bytes, usage->checkpoint_bytes + usage->changes_bytes + media_size);
  EXPECT_NE(notice->breakdown.find("(1 files)"), std::string::npos) << notice->breakdown;
}

// Both devices edit the note with a large picture while the bucket is down.
// Once it is back, B's page gives no answer in time to the notes a run
// pulled (a page busy with a large note does that): B must not say the sync
// is up to date while it lacks A's edit. When the page answers again, each
// device holds both edits, the later one current and the other in History.
TEST_F(ControllerSyncE2E, NoDeviceSaysUpToDateWhileAnotherDevicesEditIsLeftOut) {
  testing_support::LoopbackProxy proxy(s3->port());
  bucket_port = proxy.port();
  auto vault =
      make_vault(state_json(notebook({picture_note("p", "Scan", 4'000'000), make_note("m", "Other")})));
  auto status = [](Device& d) { return d.controller->last_status_text().value_or(""); };
  start(a, "a", vault);
  ASSERT_TRUE(step_until([&] { return a.idle() && a.stored().sync.has_value(); }, 300s)) << status(a);
  start(b, "b", vault);
  ASSERT_TRUE(step_until([&] { return b.idle() && b.stored().sync.has_value(); }, 300s)) << status(b);

  auto edit = [&](Device& d, const std::string& title, std::int64_t later) {
    auto ticket = d.controller->state().lock()->open_ticket();
    auto doc = *d.controller->current_vault_document();
    auto state = *read_vault_state(doc, d.key, doc.id);
    for (auto& note : state.notes) {
      if (*note.id != "p") continue;
      note.title = title;
      note.updated += later;
    }
    ASSERT_TRUE(seal_and_write_vault_state(*d.controller, *ticket, state));
    schedule_sync_after_save(*d.controller);
  };
  auto failing = [](Device& d) {
    return d.idle() && d.controller->last_status_text().value_or("").starts_with(kSyncErrorPrefix);
  };
  // Whether a device holds an edit of the picture note, current or in History.
  auto holds = [](const NotebookState& state, const std::string& title) {
    for (const Note& note : state.notes) {
      if (note.id != std::optional<std::string>("p")) continue;
      if (note.title == title) return true;
      if (note.history)
        for (const NoteVersion& version : *note.history)
          if (version.title == title) return true;
    }
    return false;
  };

  proxy.set_down(true);
  edit(a, "Scan from A", 1000);
  edit(b, "Scan from B", 2000);
  ASSERT_TRUE(step_until([&] { return failing(a) && failing(b); }, 120s)) << status(a) << " / " << status(b);

  // The bucket is back; A stores its edit first, while B's window is away.
  on_main_window_focus(*b.controller, false);
  proxy.set_down(false);
  ASSERT_TRUE(step_until([&] { return a.idle() && status(a) == kUpToDateText; }, 300s)) << status(a);

  // B comes back: its runs store B's edit and pull A's, which its page does not take.
  b.ui->background_answer = BackgroundApplyOutcome{Kind::Failed, {}};
  on_main_window_focus(*b.controller, true);
  auto offered_a = [&] {
    std::size_t offers = 0;
    for (const auto& notes : b.ui->applied_notes()) offers += holds(notebook(notes), "Scan from A") ? 1 : 0;
    return offers;
  };
  std::vector<std::string> false_claims;
  ASSERT_TRUE(step_until(
      [&] {
        if (status(b) == kUpToDateText && !holds(b.stored(), "Scan from A"))
          false_claims.push_back(status(b));
        return offered_a() >= 2 && b.idle();
      },
      300s))
      << status(b);
  EXPECT_TRUE(false_claims.empty()) << "B said \"" << false_claims.front() << "\" without A's edit";
  EXPECT_FALSE(holds(b.stored(), "Scan from A"));
  EXPECT_NE(status(b), kUpToDateText);

  // The page answers again: the next poll brings A's edit, and both converge.
  b.ui->background_answer = BackgroundApplyOutcome{Kind::Applied, {}};
  (void)request_sync(*b.controller, true, false, true);
  auto both = [&](Device& d) {
    const auto stored = d.stored();
    return holds(stored, "Scan from A") && holds(stored, "Scan from B");
  };
  // The vaults are read (slow under the sanitizers) only once B says it is up to date.
  ASSERT_TRUE(step_until([&] { return status(b) == kUpToDateText && both(a) && both(b); }, 300s))
      << status(a) << " / " << status(b) << "; A holds both: " << both(a) << ", B holds both: " << both(b)
      << ", B offered A's edit " << offered_a() << " times";
  EXPECT_EQ(a.stored().notes, b.stored().notes);
}

}  // namespace
}  // namespace tarnix::desktop::testing
