#pragma once
// What the controller and the flows show in the main window and ask of the
// editor page. Every operation may be called from any thread. The awaited
// editor calls end within the editor-call deadline; none may be awaited on
// the window thread (the answer needs that thread).
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/records/note.hpp"
#include "core/records/notebook_state.hpp"
#include "desktop/editor_bridge/rpc_answers.hpp"
#include "desktop/menu/menu.hpp"

namespace tarnix::desktop {

class UiPort {
 public:
  virtual ~UiPort() = default;

  virtual void show_status_text(std::string_view text) = 0;
  virtual void show_sync_progress(bool has_sync, bool syncing, bool block_editing) = 0;
  virtual void restore_draft_focus() = 0;
  virtual void reload_editor() = 0;
  virtual void send_set_closing(bool closing) = 0;
  virtual void show_dialog_notice(std::string_view kind, std::string_view message) = 0;
  virtual void send_media_event(json::Value payload) = 0;
  // Asks the page to send these notes (and, when `snapshot`, its whole list)
  // again with every version in full. Nothing by default.
  virtual void ask_full_save(std::span<const std::string> note_ids, bool snapshot) {
    (void)note_ids;
    (void)snapshot;
  }
  // The vault-full notice of the page, which never takes the keyboard: shown
  // (or brought up to date) while saves are refused for size; empty texts say
  // a batch was written, and hide it. Nothing by default.
  virtual void show_vault_full(std::string_view title, std::string_view message) {
    (void)title;
    (void)message;
  }
  virtual void apply_menu_state(const MenuState& state) = 0;
  virtual void update_app_menu(bool decoy, const MenuState& state) = 0;

  virtual boost::asio::awaitable<bool> ask_editor_can_reload() = 0;
  virtual boost::asio::awaitable<bool> begin_editor_pull() = 0;
  // The same two calls, telling a page that gave no answer from one that
  // said no (it is editing).
  virtual boost::asio::awaitable<EditorReply> ask_editor_reload_reply() {
    co_return co_await ask_editor_can_reload() ? EditorReply::Yes : EditorReply::No;
  }
  virtual boost::asio::awaitable<EditorReply> begin_editor_pull_reply() {
    co_return co_await begin_editor_pull() ? EditorReply::Yes : EditorReply::No;
  }
  virtual boost::asio::awaitable<bool> apply_synced_notes_in_editor(std::vector<Note> notes) = 0;
  virtual boost::asio::awaitable<BackgroundApplyOutcome> apply_background_synced_notes_in_editor(
      std::vector<Note> notes) = 0;
  virtual boost::asio::awaitable<PendingEditsAnswer> fetch_editor_pending_edits() = 0;
  virtual boost::asio::awaitable<DraftNoteAnswer> fetch_editor_draft_note() = 0;
  virtual boost::asio::awaitable<std::expected<NotebookState, std::string>> migrate_legacy_notes_in_editor(
      std::vector<std::string> legacy_notes, std::int64_t legacy_date) = 0;
};

}  // namespace tarnix::desktop
