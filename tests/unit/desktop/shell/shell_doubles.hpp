/*
 * Stands in for the page, the dialogs and the clipboard so that shell flows can run without a
 * window. A test sets the answers first and then runs the flow: the awaited fetches hand those
 * answers back, while notifications are counted or appended to lists for the test to read
 * afterwards. The lists share one mutex and are read as copies, and the counters are atomic, so a
 * flow on another thread can go on recording. The answers and the clipboard contents have no lock
 * and must not be changed while such a flow reads them.
 */
#pragma once
// Doubles for the shell's flows: a page whose answers a test scripts, a dialog
// port and a clipboard that count what they are asked.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/controller/controller.hpp"
#include "desktop/editor_bridge/ui_port.hpp"
#include "platform/base/services.hpp"
#include "tests/support/quiet_dialog_port.hpp"

namespace tarnix::desktop::testing {

class ScriptedUi final : public UiPort {
 public:
  // The page's answers.
  PendingEditsAnswer pending_edits = std::optional<json::Value>();
  // By default the page reports no draft, so a test sets this only when its flow needs one.
  DraftNoteAnswer draft_note = std::optional<Note>();

  std::atomic<int> reloads{0};
  std::atomic<int> pending_asks{0};
  std::atomic<int> draft_asks{0};

  std::vector<std::string> statuses() { return locked(statuses_); }
  std::vector<bool> closing() { return locked(closing_); }
  std::vector<json::Value> media_events() { return locked(media_); }
  std::vector<std::pair<std::string, std::string>> notices() { return locked(notices_); }

  // The view may point into text that dies with the caller, so a string of its own is kept.
  void show_status_text(std::string_view text) override { push(statuses_, std::string(text)); }
  void show_sync_progress(bool, bool, bool) override {}
  void restore_draft_focus() override {}
  void reload_editor() override { ++reloads; }
  void send_set_closing(bool closing) override { push(closing_, closing); }
  void show_dialog_notice(std::string_view kind, std::string_view message) override {
    push(notices_, std::make_pair(std::string(kind), std::string(message)));
  }
  void send_media_event(json::Value payload) override { push(media_, std::move(payload)); }
  // The notes the page is asked to send again whole (a snapshot as "*").
  std::vector<std::string> full_save_asks() { return locked(full_save_asks_); }
  void ask_full_save(std::span<const std::string> note_ids, bool snapshot) override {
    for (const auto& id : note_ids) push(full_save_asks_, id);
    // One call leaves its ids in order and the mark last: ids a and b with a snapshot give a, b,
    // *. The explicit string is needed because push deduces T from both arguments and a bare
    // literal would not match.
    if (snapshot) push(full_save_asks_, std::string("*"));
  }
  void apply_menu_state(const MenuState&) override {}
  void update_app_menu(bool, const MenuState&) override {}
  // A reload is allowed, whereas the pull and the applying of synced notes below are answered with
  // false.
  boost::asio::awaitable<bool> ask_editor_can_reload() override { co_return true; }
  boost::asio::awaitable<bool> begin_editor_pull() override { co_return false; }
  boost::asio::awaitable<bool> apply_synced_notes_in_editor(std::vector<Note>) override { co_return false; }
  boost::asio::awaitable<BackgroundApplyOutcome> apply_background_synced_notes_in_editor(
      std::vector<Note>) override {
    co_return BackgroundApplyOutcome{};
  }
  boost::asio::awaitable<PendingEditsAnswer> fetch_editor_pending_edits() override {
    // Counts when the coroutine is awaited, not when it is created, since an awaitable starts
    // suspended.
    ++pending_asks;
    co_return pending_edits;
  }
  boost::asio::awaitable<DraftNoteAnswer> fetch_editor_draft_note() override {
    ++draft_asks;
    co_return draft_note;
  }
  boost::asio::awaitable<std::expected<NotebookState, std::string>> migrate_legacy_notes_in_editor(
      std::vector<std::string>, std::int64_t) override {
    co_return std::unexpected(std::string("unused"));
  }

 private:
  // The lock is taken in here and in push, so neither may be called with mutex_ held: it is not
  // recursive. The copy is made before the guard lets go.
  template <class T>
  std::vector<T> locked(const std::vector<T>& list) {
    std::lock_guard guard(mutex_);
    return list;
  }
  template <class T>
  void push(std::vector<T>& list, T value) {
    std::lock_guard guard(mutex_);
    list.push_back(std::move(value));
  }
  std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::vector<bool> closing_;
  std::vector<json::Value> media_;
  std::vector<std::pair<std::string, std::string>> notices_;
  std::vector<std::string> full_save_asks_;
};

class CountingDialogs final : public tarnix::testing::QuietDialogPort {
 public:
  std::atomic<int> settings_closed{0};
  std::atomic<int> sensitive_cancelled{0};
  void close_settings_window() override { ++settings_closed; }
  void cancel_sensitive_display() override { ++sensitive_cancelled; }
};

class CountingClipboard final : public platform::Clipboard {
 public:
  std::atomic<int> cleared{0};
  std::vector<std::filesystem::path> files;
  std::optional<platform::ClipboardImage> image;
  platform::PlatformStatus copy_sensitive_text(std::string_view, std::chrono::milliseconds) override {
    return {};
  }
  void clear_clipboard_now() override { ++cleared; }
  std::optional<SecureString> read_clipboard_text() override { return std::nullopt; }
  std::optional<platform::ClipboardImage> read_clipboard_image() override { return image; }
  std::vector<std::filesystem::path> read_clipboard_files() override { return files; }
};

}  // namespace tarnix::desktop::testing
