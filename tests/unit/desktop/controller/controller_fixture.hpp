#pragma once
// A controller on a real runtime, blocking pool and temporary data folder,
// with a virtual clock and a UiPort double that records what it is told.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/reader.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "platform/linux/atomic_file.hpp"
#include "platform/runtime/sleep.hpp"

namespace tarnix::desktop::testing {

class RecordingUi final : public UiPort {
 public:
  std::atomic<bool> can_reload{false};  // the page's answer to "may it be reloaded?"
  // The page gives no answer to "may it be reloaded?" (busy past the deadline).
  std::atomic<bool> silent{false};
  std::atomic<int> reloads{0};

  std::vector<std::string> statuses() {
    std::lock_guard guard(mutex_);
    return statuses_;
  }
  std::vector<std::tuple<bool, bool, bool>> progress() {
    std::lock_guard guard(mutex_);
    return progress_;
  }
  std::vector<std::pair<bool, MenuState>> menu_updates() {
    std::lock_guard guard(mutex_);
    return menu_updates_;
  }
  std::vector<MenuState> menu_applies() {
    std::lock_guard guard(mutex_);
    return menu_applies_;
  }
  std::vector<bool> closing() {
    std::lock_guard guard(mutex_);
    return closing_;
  }

  void show_status_text(std::string_view text) override {
    std::lock_guard guard(mutex_);
    statuses_.emplace_back(text);
  }
  void show_sync_progress(bool a, bool b, bool c) override {
    std::lock_guard guard(mutex_);
    progress_.emplace_back(a, b, c);
  }
  void restore_draft_focus() override {}
  void reload_editor() override {
    ++reloads;
    if (on_reload) on_reload();
  }
  std::function<void()> on_reload;  // runs at each reload, on the caller's thread
  void send_set_closing(bool closing) override {
    std::lock_guard guard(mutex_);
    closing_.push_back(closing);
  }
  void show_dialog_notice(std::string_view kind, std::string_view message) override {
    std::lock_guard guard(mutex_);
    notices_.emplace_back(kind, message);
  }
  // The in-page notices shown, as (kind, message).
  std::vector<std::pair<std::string, std::string>> notices() {
    std::lock_guard guard(mutex_);
    return notices_;
  }
  void show_vault_full(std::string_view title, std::string_view message) override {
    std::lock_guard guard(mutex_);
    vault_full_.emplace_back(title, message);
  }
  // The page's vault-full notices, as (title, message); empty texts: a batch was written.
  std::vector<std::pair<std::string, std::string>> vault_full() {
    std::lock_guard guard(mutex_);
    return vault_full_;
  }
  void send_media_event(json::Value event) override {
    std::lock_guard guard(mutex_);
    media_events_.push_back(std::move(event));
  }
  std::vector<json::Value> media_events() {
    std::lock_guard guard(mutex_);
    return media_events_;
  }
  void apply_menu_state(const MenuState& state) override {
    std::lock_guard guard(mutex_);
    menu_applies_.push_back(state);
  }
  void update_app_menu(bool decoy, const MenuState& state) override {
    std::lock_guard guard(mutex_);
    menu_updates_.emplace_back(decoy, state);
  }
  boost::asio::awaitable<bool> ask_editor_can_reload() override { co_return !silent && can_reload.load(); }
  boost::asio::awaitable<EditorReply> ask_editor_reload_reply() override {
    if (silent) co_return EditorReply::NoAnswer;
    co_return can_reload.load() ? EditorReply::Yes : EditorReply::No;
  }
  boost::asio::awaitable<bool> begin_editor_pull() override { co_return false; }
  // The page's answer to "take these notes" (false: it is reloaded instead), and the notes it took.
  std::atomic<bool> takes_notes{false};
  std::vector<std::vector<Note>> taken_notes() {
    std::lock_guard guard(mutex_);
    return taken_;
  }
  boost::asio::awaitable<bool> apply_synced_notes_in_editor(std::vector<Note> notes) override {
    if (!takes_notes.load()) co_return false;
    std::lock_guard guard(mutex_);
    taken_.push_back(std::move(notes));
    co_return true;
  }
  boost::asio::awaitable<BackgroundApplyOutcome> apply_background_synced_notes_in_editor(
      std::vector<Note>) override {
    co_return BackgroundApplyOutcome{};
  }
  boost::asio::awaitable<PendingEditsAnswer> fetch_editor_pending_edits() override {
    co_return std::optional<json::Value>();
  }
  boost::asio::awaitable<DraftNoteAnswer> fetch_editor_draft_note() override {
    co_return std::optional<Note>();
  }
  // What the page makes of legacy notes: one note per text, titled by it,
  // created and updated at the given date. Each call is recorded.
  boost::asio::awaitable<std::expected<NotebookState, std::string>> migrate_legacy_notes_in_editor(
      std::vector<std::string> texts, std::int64_t date) override {
    NotebookState state;
    state.sort = "updated";
    for (const auto& text : texts) {
      Note note;
      note.id = "legacy-" + std::to_string(state.notes.size());
      note.title = text;
      note.body = "<p>" + text + "</p>";
      note.created = date;
      note.updated = date;
      state.notes.push_back(std::move(note));
    }
    std::lock_guard guard(mutex_);
    migrations_.emplace_back(std::move(texts), date);
    co_return state;
  }
  std::vector<std::pair<std::vector<std::string>, std::int64_t>> migrations() {
    std::lock_guard guard(mutex_);
    return migrations_;
  }

 private:
  std::vector<std::vector<Note>> taken_;
  std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::vector<std::tuple<bool, bool, bool>> progress_;
  std::vector<std::pair<bool, MenuState>> menu_updates_;
  std::vector<MenuState> menu_applies_;
  std::vector<bool> closing_;
  std::vector<json::Value> media_events_;
  std::vector<std::pair<std::string, std::string>> notices_;
  std::vector<std::pair<std::string, std::string>> vault_full_;
  std::vector<std::pair<std::vector<std::string>, std::int64_t>> migrations_;
};

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Note make_note(std::string id, std::string title, std::string body = "<p>text</p>") {
  Note note;
  note.id = std::move(id);
  note.title = std::move(title);
  note.body = std::move(body);
  note.created = 1;
  note.updated = 2;
  return note;
}

inline json::Value snapshot_payload(const std::vector<Note>& notes, std::string sort = "updated") {
  json::Array array;
  for (const auto& n : notes) array.push_back(note_to_value(n));
  json::Object object;
  object.emplace("notes", json::Value(std::move(array)));
  object.emplace("sort", json::Value(std::move(sort)));
  return json::Value(std::move(object));
}

inline json::Value note_payload(const Note& note, std::string sort = "updated") {
  json::Object object;
  object.emplace("note", note_to_value(note));
  object.emplace("sort", json::Value(std::move(sort)));
  return json::Value(std::move(object));
}

struct TestVault {
  NotebookVault document;
  VaultKey key;
};

// A vault whose payload is exactly `plain`, written to `path` when given.
inline TestVault make_vault(std::string_view plain, const std::optional<std::filesystem::path>& path = {}) {
  auto key = new_vault_key();
  auto created = create_vault_with_new_phrase(bytes_of(plain), key);
  EXPECT_TRUE(created);
  if (path) {
    auto encoded = encode_vault_document(created->vault);
    EXPECT_TRUE(platform::write_file_atomically(*path, bytes_of(*encoded), true));
  }
  return TestVault{created->vault, key};
}

inline std::string state_json(const NotebookState& state) {
  std::string out;
  write_notebook_state_json(state, out);
  return out;
}

// The notebook stored in the vault file, read with the key.
inline std::optional<NotebookState> read_file_state(const std::filesystem::path& path, const VaultKey& key) {
  auto document = read_vault_file(path);
  if (!document) return std::nullopt;
  auto plain = open_vault_payload(*document, key);
  if (!plain) return std::nullopt;
  auto state = parse_notebook_state(*plain, document->id);
  if (!state) return std::nullopt;
  return std::move(*state);
}

inline std::vector<std::string> titles(const NotebookState& state) {
  std::vector<std::string> out;
  for (const auto& n : state.notes) out.push_back(n.title);
  return out;
}

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    static std::atomic<int> counter{0};
    dir = std::filesystem::temp_directory_path() /
          ("tarnix-controller-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~ControllerTest() override {
    stop_work();
    std::filesystem::remove_all(dir);
  }

  // Ends every task and waits for the blocking jobs. A fixture whose own
  // members serve the controller (a PIN derivation, file seams) calls this in
  // its destructor: those members die before this base's destructor runs.
  void stop_work() {
    runtime->shutdown();
    pool->join();
  }

  ControllerServices services() {
    ControllerServices s;
    s.data_dir = dir;
    s.ui = ui;
    s.runtime = runtime;
    s.blocking = pool;
    s.clock = clock;
    return s;
  }

  std::shared_ptr<Controller> make_controller(bool launch_draft = true) {
    return new_controller(services(), launch_draft);
  }

  // Runs the awaitable on the runtime and waits for its value.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    runtime->spawn([](boost::asio::awaitable<T> task,
                      std::shared_ptr<std::promise<T>> promise) -> boost::asio::awaitable<void> {
      promise->set_value(co_await std::move(task));
    }(std::move(task), promise));
    return future.get();
  }

  // Opens a vault file holding `state` in the given role.
  TestVault open_vault(Controller& controller, bool decoy, const NotebookState& state) {
    auto json = state_json(state);
    auto vault = make_vault(json, vault_file_path(dir, decoy));
    install_vault(controller, VaultInstall{decoy, vault.document, vault.key, json, std::nullopt});
    return vault;
  }

  std::filesystem::path dir;
  std::shared_ptr<platform::Runtime> runtime = platform::Runtime::start("ctl-test", 2);
  std::shared_ptr<platform::BlockingPool> pool = std::make_shared<platform::BlockingPool>(2);
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
};

inline NotebookState notebook(std::vector<Note> notes, std::string sort = "updated") {
  NotebookState state;
  state.notes = std::move(notes);
  state.sort = std::move(sort);
  return state;
}

}  // namespace tarnix::desktop::testing
