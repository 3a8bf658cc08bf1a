#pragma once
// What the sync tests add to the controller fixture: an editor double whose
// answers the test scripts, an in-memory secret store, an in-memory bucket
// behind the real bucket client, and a notify relay over a socket double.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "controller_fixture.hpp"
#include "core/sync/own_changes.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/bucket_sync.hpp"
#include "desktop/controller/sync_cursor_writeback.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "tests/support/memory_bucket.hpp"

namespace tarnix::desktop::testing {

class MemorySecrets final : public platform::SecretStore {
 public:
  platform::PlatformStatus store_secret(const VaultId& id, std::string_view secret) override {
    std::lock_guard guard(mutex_);
    secrets_[id.to_upper()] = std::string(secret);
    return {};
  }
  std::optional<SecureString> load_secret(const VaultId& id) override {
    std::lock_guard guard(mutex_);
    ++loads;
    auto it = secrets_.find(id.to_upper());
    if (it == secrets_.end()) return std::nullopt;
    return SecureString(it->second);
  }
  void delete_secret(const VaultId& id) override {
    std::lock_guard guard(mutex_);
    secrets_.erase(id.to_upper());
  }
  std::atomic<int> loads{0};

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> secrets_;
};

// The editor page as the sync code meets it; every answer is scripted.
class SyncUi final : public UiPort {
 public:
  std::atomic<bool> begin_pull_answer{true};
  std::atomic<bool> can_reload_answer{true};
  std::atomic<bool> apply_answer{true};
  // The page gives no answer to "canReload" and "beginPull" (busy past the deadline).
  std::atomic<bool> silent{false};
  BackgroundApplyOutcome background_answer{BackgroundApplyOutcome::Kind::Applied, {}};
  // Runs inside "applyBackgroundSyncedNotes" / "applySyncedNotes" before the answer.
  std::function<void()> during_apply;

  std::vector<std::string> calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  std::vector<std::string> statuses() {
    std::lock_guard guard(mutex_);
    return statuses_;
  }
  std::vector<std::vector<Note>> applied_notes() {
    std::lock_guard guard(mutex_);
    return applied_;
  }
  std::atomic<int> reloads{0};

  void show_status_text(std::string_view text) override { note_status(text); }
  void show_sync_progress(bool, bool, bool block_editing) override {
    std::lock_guard guard(mutex_);
    block_editing_seen_ = block_editing_seen_ || block_editing;
  }
  bool block_editing_seen() {
    std::lock_guard guard(mutex_);
    return block_editing_seen_;
  }
  void restore_draft_focus() override {}
  void reload_editor() override { ++reloads; }
  void send_set_closing(bool) override {}
  void show_dialog_notice(std::string_view, std::string_view) override {}
  void send_media_event(json::Value) override {}
  void apply_menu_state(const MenuState&) override {}
  void update_app_menu(bool, const MenuState&) override {}
  boost::asio::awaitable<bool> ask_editor_can_reload() override {
    note_call("canReload");
    co_return !silent && can_reload_answer.load();
  }
  boost::asio::awaitable<bool> begin_editor_pull() override {
    note_call("beginPull");
    co_return !silent && begin_pull_answer.load();
  }
  boost::asio::awaitable<EditorReply> ask_editor_reload_reply() override {
    const bool yes = co_await ask_editor_can_reload();
    co_return silent ? EditorReply::NoAnswer : yes ? EditorReply::Yes : EditorReply::No;
  }
  boost::asio::awaitable<EditorReply> begin_editor_pull_reply() override {
    const bool yes = co_await begin_editor_pull();
    co_return silent ? EditorReply::NoAnswer : yes ? EditorReply::Yes : EditorReply::No;
  }
  boost::asio::awaitable<bool> apply_synced_notes_in_editor(std::vector<Note> notes) override {
    note_call("applySyncedNotes");
    note_applied(std::move(notes));
    if (during_apply) during_apply();
    co_return apply_answer.load();
  }
  boost::asio::awaitable<BackgroundApplyOutcome> apply_background_synced_notes_in_editor(
      std::vector<Note> notes) override {
    note_call("applyBackgroundSyncedNotes");
    note_applied(std::move(notes));
    if (during_apply) during_apply();
    co_return background_answer;
  }
  boost::asio::awaitable<PendingEditsAnswer> fetch_editor_pending_edits() override {
    co_return std::optional<json::Value>();
  }
  boost::asio::awaitable<DraftNoteAnswer> fetch_editor_draft_note() override {
    co_return std::optional<Note>();
  }
  boost::asio::awaitable<std::expected<NotebookState, std::string>> migrate_legacy_notes_in_editor(
      std::vector<std::string>, std::int64_t) override {
    co_return std::unexpected(std::string("unused"));
  }

 private:
  void note_call(std::string name) {
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(name));
  }
  void note_status(std::string_view text) {
    std::lock_guard guard(mutex_);
    statuses_.emplace_back(text);
  }
  void note_applied(std::vector<Note> notes) {
    std::lock_guard guard(mutex_);
    applied_.push_back(std::move(notes));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> statuses_;
  std::vector<std::vector<Note>> applied_;
  bool block_editing_seen_ = false;
};

// A relay socket that opens only when the test says so.
class HeldSocket final : public platform::NotifySocket {
 public:
  void send_socket_text(std::string_view text) override {
    std::lock_guard guard(mutex);
    sent.emplace_back(text);
  }
  void close_socket() override { closed = true; }
  std::mutex mutex;
  std::vector<std::string> sent;
  std::atomic<bool> closed{false};
};

class HeldConnector final : public platform::SocketConnector {
 public:
  std::shared_ptr<platform::NotifySocket> connect_socket(std::string_view url,
                                                         platform::SocketCallbacks callbacks) override {
    std::lock_guard guard(mutex);
    urls.emplace_back(url);
    last_callbacks = std::move(callbacks);
    last_socket = std::make_shared<HeldSocket>();
    return last_socket;
  }
  void open() {
    platform::SocketCallbacks callbacks;
    {
      std::lock_guard guard(mutex);
      callbacks = last_callbacks;
    }
    callbacks.on_open();
  }
  std::size_t connects() {
    std::lock_guard guard(mutex);
    return urls.size();
  }
  std::mutex mutex;
  std::vector<std::string> urls;
  platform::SocketCallbacks last_callbacks;
  std::shared_ptr<HeldSocket> last_socket;
};

// Jobs are kept and never run: the tests drive the relay's state directly.
class IdleScheduler final : public platform::NotifyScheduler {
 public:
  double current_time_seconds() override { return 1.0e9; }
  platform::CancelToken schedule_job(double, std::move_only_function<void()>) override {
    return platform::create_cancel_token();
  }
};

// Waits (in real time, only as a guard against hanging) until `done` holds.
template <class Pred>
bool eventually(Pred done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

using Options = std::tuple<bool, bool, bool>;

// The document with `cursor` in its notebook, written to `target`: a vault
// that has synced before, made without a controller.
inline NotebookVault with_sync_cursor(const NotebookVault& doc, const VaultKey& key, const SyncCursor& cursor,
                                      const std::filesystem::path& target) {
  auto state = read_vault_state(doc, key, doc.id);
  EXPECT_TRUE(state);
  state->sync = cursor;
  auto written = seal_notebook_into(*state, doc, key, target, kVaultFileLimit);
  EXPECT_TRUE(written) << (written ? "" : written.error());
  return *written;
}

// Settings of a bucket no request reaches unless a test transport answers it.
inline S3SyncConfig test_bucket_config() {
  S3SyncConfig config;
  config.endpoint = "http://127.0.0.1:9";
  config.region = "us-east-1";
  config.bucket = "bucket";
  config.path_style = true;
  config.access_key_id = "AKID";
  return config;
}
inline Wire test_bucket_settings(const VaultId& id) {
  return Wire{id, test_bucket_config(), std::nullopt};
}

// The stand-in for the vault write a run makes before it stores records: it
// notes their ids in `state`, once each, as the stored notebook keeps them.
inline auto note_own_changes_into(NotebookState& state) {
  return [&state](const std::vector<std::string>& ids) -> std::expected<void, CoreError> {
    for (const std::string& id : ids)
      if (std::ranges::find(state.own_changes, id) == state.own_changes.end())
        state.own_changes.push_back(id);
    return {};
  };
}

// One full run of a device holding `state` in a file of `vault`, its result
// kept as the program keeps it (a failed pull still keeps the pushed
// cursor); true when it ended up to date.
inline bool sync_device(NotebookState& state, const TestVault& vault, const Wire& settings,
                        std::shared_ptr<platform::SecretStore> secrets,
                        std::shared_ptr<S3Transport> transport) {
  auto document = reseal_vault_payload(vault.document, bytes_of(state_json(state)), vault.key);
  EXPECT_TRUE(document);
  if (!document) return false;
  auto outcome = run_bucket_sync(BucketSyncInput{settings,
                                                 *document,
                                                 vault.key,
                                                 std::move(secrets),
                                                 true,
                                                 std::nullopt,
                                                 std::move(transport),
                                                 std::nullopt,
                                                 {},
                                                 note_own_changes_into(state)});
  const auto own = without_own_changes(state.own_changes, outcome.own_changes_handled);
  if (outcome.pulled_state) {
    state = *outcome.pulled_state;
    state.own_changes = own;
  } else if (outcome.local_state && outcome.pushed_state) {
    state.notes = outcome.pushed_state->notes;
    state.sync = outcome.pushed_state->sync;
    state.own_changes = own;
  }
  return outcome.status_text == kUpToDateText;
}

// The ids of the notes `state` holds, sorted.
inline std::vector<std::string> note_ids(const NotebookState& state) {
  std::vector<std::string> out;
  for (const Note& note : state.notes) out.push_back(*note.id);
  std::ranges::sort(out);
  return out;
}

class SyncTest : public ControllerTest {
 protected:
  ~SyncTest() override { stop_work(); }  // the run hook records into members

  SyncTest() { ui_port = sync_ui; }

  ControllerServices sync_services() {
    auto s = services();
    s.ui = ui_port;
    s.secret_store = secrets;
    s.s3_transport = bucket;
    s.relay = relay;
    s.on_sync_run_start = [this](bool f, bool b, bool g) {
      std::optional<SyncRunningState> recorded;
      if (auto c = observed.lock()) recorded = c->state().lock()->sync_running;
      std::lock_guard guard(runs_mutex);
      runs.emplace_back(f, b, g);
      if (recorded) recorded_states.push_back(*recorded);
    };
    return s;
  }
  std::shared_ptr<Controller> make_sync_controller(bool launch_draft = false) {
    auto c = new_controller(sync_services(), launch_draft);
    observed = c;
    return c;
  }
  std::vector<Options> started_runs() {
    std::lock_guard guard(runs_mutex);
    return runs;
  }
  std::size_t run_count() { return started_runs().size(); }

  S3SyncConfig bucket_config() { return test_bucket_config(); }
  Wire settings_for(const VaultId& id) { return test_bucket_settings(id); }

  // An open main vault with sync settings for it and the secret stored.
  TestVault open_synced_vault(Controller& c, const NotebookState& state) {
    auto vault = open_vault(c, false, state);
    c.state().lock()->sync_settings = settings_for(vault.document.id);
    secrets->store_secret(vault.document.id, "SECRET");
    return vault;
  }

  bool running(Controller& c) { return c.state().lock()->sync_running.running; }
  bool idle(Controller& c) { return !running(c) && runtime->live_tasks() == 0; }

  // Moves virtual time once nothing is left to settle at the current moment.
  void advance(std::chrono::nanoseconds step) { clock->advance(step); }

  std::shared_ptr<SyncUi> sync_ui = std::make_shared<SyncUi>();
  std::shared_ptr<UiPort> ui_port;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<testing_support::MemoryBucket> bucket = std::make_shared<testing_support::MemoryBucket>();
  std::shared_ptr<HeldConnector> connector = std::make_shared<HeldConnector>();
  std::shared_ptr<platform::NotifyRelay> relay =
      platform::create_notify_relay(connector, std::make_shared<IdleScheduler>(), [] { return 0.5; });
  std::mutex runs_mutex;
  std::vector<Options> runs;
  std::vector<SyncRunningState> recorded_states;
  std::weak_ptr<Controller> observed;
};

}  // namespace tarnix::desktop::testing
