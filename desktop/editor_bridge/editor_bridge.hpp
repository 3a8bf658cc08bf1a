#pragma once
// The UiPort of the running application: events to the window "main", editor
// calls over "tarnix://rpc" answered by the command `editor_rpc_reply`, and the
// installed application menu.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/util/guarded.hpp"
#include "desktop/editor_bridge/rpc_reply_table.hpp"
#include "desktop/editor_bridge/ui_port.hpp"
#include "desktop/menu/menu.hpp"
#include "framework/api/app.hpp"
#include "platform/runtime/clock.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::chrono::seconds kEditorRpcTimeout{5};
// A call that carries notes (a pull's, an import's) gives the page time to
// read and take them on top of that: a second for every 4 MiB of the request.
// Notes with pictures of megabytes come to tens of megabytes, more than a
// busy page reads and lays out in five seconds; a page that gave no answer
// to them would be reloaded with the same notes, which takes longer still.
inline constexpr std::size_t kEditorRpcBytesPerExtraSecond = 4 * 1024 * 1024;

// How long an editor call whose request text is `request_bytes` long waits for its answer.
std::chrono::milliseconds editor_rpc_wait(std::size_t request_bytes);

inline constexpr std::string_view kEventStatus = "tarnix://status";
// {ids: [note id], snapshot: bool}: saves to send again in full.
inline constexpr std::string_view kEventSaveAgain = "tarnix://save-again";
// {title, message} while saves are refused for size; null once a batch is written.
inline constexpr std::string_view kEventVaultFull = "tarnix://vault-full";
inline constexpr std::string_view kEventSyncProgress = "tarnix://sync-progress";
inline constexpr std::string_view kEventRestoreDraftFocus = "tarnix://restore-draft-focus";
inline constexpr std::string_view kEventReloadEditor = "tarnix://reload-editor";
inline constexpr std::string_view kEventRpc = "tarnix://rpc";
inline constexpr std::string_view kEventDialogNotice = "tarnix://dialog-notice";
inline constexpr std::string_view kEventMedia = "tarnix://media";

class EditorBridge final : public UiPort {
 public:
  // `is_window_thread` tells whether the calling thread is the framework's
  // window thread; an editor call awaited there is a fatal programming error
  // (its answer needs that very thread).
  EditorBridge(framework::AppHandle app, std::shared_ptr<RpcReplyTable> rpc_replies,
               std::shared_ptr<platform::Clock> clock, std::function<bool()> is_window_thread = {});

  const std::shared_ptr<RpcReplyTable>& rpc_replies() const { return rpc_replies_; }

  // Stores the first menu's handles and mode; setup makes it the application menu itself.
  void install_app_menu(bool decoy, AppMenu menu);
  // The mode of the installed menu, none before install_app_menu.
  std::optional<bool> installed_menu_mode();
  // The state of the installed "video_previews" check item: true only when it
  // is a check item and checked.
  bool video_previews_checked();

  // The event with a JSON payload to the window "main"; nothing without that
  // window, and emit failures are dropped. The payload is handed over, not copied.
  void emit_main_window_event(std::string_view event, std::string payload_json);

  // One editor call: the answer, or none when no reply came in time.
  boost::asio::awaitable<std::optional<json::Value>> call_editor_rpc(std::string_view method,
                                                                     json::Value args);

  // UiPort
  void show_status_text(std::string_view text) override;
  void show_sync_progress(bool has_sync, bool syncing, bool block_editing) override;
  void restore_draft_focus() override;
  void reload_editor() override;
  void send_set_closing(bool closing) override;
  void show_dialog_notice(std::string_view kind, std::string_view message) override;
  void send_media_event(json::Value payload) override;
  void ask_full_save(std::span<const std::string> note_ids, bool snapshot) override;
  void show_vault_full(std::string_view title, std::string_view message) override;
  void apply_menu_state(const MenuState& state) override;
  void update_app_menu(bool decoy, const MenuState& state) override;
  boost::asio::awaitable<bool> ask_editor_can_reload() override;
  boost::asio::awaitable<bool> begin_editor_pull() override;
  boost::asio::awaitable<EditorReply> ask_editor_reload_reply() override;
  boost::asio::awaitable<EditorReply> begin_editor_pull_reply() override;
  boost::asio::awaitable<bool> apply_synced_notes_in_editor(std::vector<Note> notes) override;
  boost::asio::awaitable<BackgroundApplyOutcome> apply_background_synced_notes_in_editor(
      std::vector<Note> notes) override;
  boost::asio::awaitable<PendingEditsAnswer> fetch_editor_pending_edits() override;
  boost::asio::awaitable<DraftNoteAnswer> fetch_editor_draft_note() override;
  boost::asio::awaitable<std::expected<NotebookState, std::string>> migrate_legacy_notes_in_editor(
      std::vector<std::string> legacy_notes, std::int64_t legacy_date) override;

 private:
  struct InstalledMenu {
    bool decoy = false;
    AppMenu menu;
  };

  framework::AppHandle app_;
  std::shared_ptr<RpcReplyTable> rpc_replies_;
  std::shared_ptr<platform::Clock> clock_;
  std::function<bool()> is_window_thread_;
  Guarded<std::optional<InstalledMenu>> menu_;
};

}  // namespace tarnix::desktop
