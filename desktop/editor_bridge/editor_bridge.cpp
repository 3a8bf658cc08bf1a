/*
 * Turns native requests into JSON events for the main window and, for editor calls, waits for the
 * page's reply. A call registers a one-shot receiver under a new id, emits the request carrying
 * that id and suspends until the reply table resolves it or the deadline passes. The typed
 * wrappers pass the raw answer to the readers in rpc_answers, which also decide what a missing
 * reply means. The installed menu is shared state behind a lock that is held only to copy or swap
 * handles, not during framework calls.
 */
#include "desktop/editor_bridge/editor_bridge.hpp"

#include "core/json/writer.hpp"
#include "core/util/fatal.hpp"
#include "desktop/editor_bridge/rpc_answers.hpp"
#include "desktop/page_protocol/page_events.hpp"

namespace tarnix::desktop {

namespace asio = boost::asio;

std::chrono::milliseconds editor_rpc_wait(std::size_t request_bytes) {
  // Integer division drops the remainder: a 10 MiB request waits 5 + 2 = 7 seconds, and one under
  // 4 MiB just the base 5.
  return kEditorRpcTimeout + std::chrono::seconds(request_bytes / kEditorRpcBytesPerExtraSecond);
}

EditorBridge::EditorBridge(framework::AppHandle app, std::shared_ptr<RpcReplyTable> rpc_replies,
                           std::shared_ptr<platform::Clock> clock, std::function<bool()> is_window_thread)
    : app_(std::move(app)),
      rpc_replies_(std::move(rpc_replies)),
      clock_(std::move(clock)),
      is_window_thread_(std::move(is_window_thread)) {}

void EditorBridge::emit_main_window_event(std::string_view event, std::string payload_json) {
  if (!app_->has_window(kMainWindowLabel)) return;
  (void)app_->emit_to(kMainWindowLabel, event, std::move(payload_json));
}

void EditorBridge::show_status_text(std::string_view text) {
  std::string payload;
  // Event payloads are JSON text, so the bare status goes out as a JSON string, not as raw
  // characters.
  json::append_string(payload, text);
  emit_main_window_event(kEventStatus, std::move(payload));
}

void EditorBridge::show_sync_progress(bool has_sync, bool syncing, bool block_editing) {
  std::string payload;
  sync_progress_to_text(SyncProgressEvent{has_sync, syncing, block_editing}, payload);
  emit_main_window_event(kEventSyncProgress, std::move(payload));
}

void EditorBridge::restore_draft_focus() {
  emit_main_window_event(kEventRestoreDraftFocus, "null");
  if (app_->has_window(kMainWindowLabel)) (void)app_->window_do(kMainWindowLabel, framework::WindowOp::Focus);
}

void EditorBridge::reload_editor() {
  emit_main_window_event(kEventReloadEditor, "null");
}

void EditorBridge::send_set_closing(bool closing) {
  std::string payload;
  // Shares the RPC event with call_editor_rpc but registers nothing in the reply table, so no
  // answer is awaited.
  rpc_request_to_text(set_closing_request(closing), payload);
  emit_main_window_event(kEventRpc, std::move(payload));
}

void EditorBridge::show_dialog_notice(std::string_view kind, std::string_view message) {
  std::string payload;
  dialog_notice_to_text(DialogNoticeEvent{std::string(kind), std::string(message)}, payload);
  emit_main_window_event(kEventDialogNotice, std::move(payload));
}

void EditorBridge::send_media_event(json::Value payload) {
  std::string text;
  json::append_value(text, payload);
  emit_main_window_event(kEventMedia, std::move(text));
}

void EditorBridge::ask_full_save(std::span<const std::string> note_ids, bool snapshot) {
  json::Value ids;
  // Made an array up front so that an empty id list still goes out as an array.
  ids.make_array();
  for (const auto& id : note_ids) ids.push_back(id);
  json::Value payload;
  payload.set("ids", std::move(ids));
  payload.set("snapshot", snapshot);
  std::string text;
  json::append_value(text, payload);
  emit_main_window_event(kEventSaveAgain, std::move(text));
}

void EditorBridge::show_vault_full(std::string_view title, std::string_view message) {
  // Only two empty texts clear the notice; if just one is empty, the object is still sent.
  if (title.empty() && message.empty()) {
    emit_main_window_event(kEventVaultFull, "null");
    return;
  }
  json::Value payload;
  payload.set("title", std::string(title));
  payload.set("message", std::string(message));
  std::string text;
  json::append_value(text, payload);
  emit_main_window_event(kEventVaultFull, std::move(text));
}

void EditorBridge::install_app_menu(bool decoy, AppMenu menu) {
  // Declared outside the locked block so that the old menu's handles are released after the lock
  // is.
  std::optional<InstalledMenu> replaced;
  {
    auto slot = menu_.lock();
    replaced = std::move(*slot);
    slot->emplace(InstalledMenu{decoy, std::move(menu)});
  }
}

std::optional<bool> EditorBridge::installed_menu_mode() {
  auto slot = menu_.lock();
  if (!*slot) return std::nullopt;
  return (*slot)->decoy;
}

bool EditorBridge::video_previews_checked() {
  std::optional<AppMenu> handles;
  {
    auto slot = menu_.lock();
    if (*slot) handles = (*slot)->menu;
  }
  return handles && check_item_state(handles->video_previews) == 1;
}

// The item operations run on handles copied under the menu lock, after it is
// released: the framework may carry them to the window thread, which itself
// publishes and takes this lock.
void EditorBridge::apply_menu_state(const MenuState& state) {
  std::optional<AppMenu> handles;
  {
    auto slot = menu_.lock();
    if (*slot) handles = (*slot)->menu;
  }
  if (handles) apply_menu_enabled_states(*handles, state);
}

void EditorBridge::update_app_menu(bool decoy, const MenuState& state) {
  std::optional<AppMenu> installed;
  bool same_mode = false;
  {
    // Handles and mode are taken under one lock so that both describe the same menu.
    auto slot = menu_.lock();
    if (*slot) {
      installed = (*slot)->menu;
      same_mode = (*slot)->decoy == decoy;
    }
  }
  // With the mode unchanged the existing items are kept and only their enabled states are updated;
  // a first menu or a change of mode needs a newly built one.
  if (installed && same_mode) {
    apply_menu_enabled_states(*installed, state);
    return;
  }
  // Carries the user's video preview choice over to the new menu; with no earlier menu it starts
  // unchecked.
  bool checked = installed && check_item_state(installed->video_previews) == 1;
  auto built = build_app_menu(*app_, decoy, state, checked);
  if (!built) return;  // the old menu, mode and states stay
  // Copied out before *built is moved into the slot, because set_menu still needs the bar after
  // the lock is released.
  framework::MenuBar bar = built->bar;
  std::optional<InstalledMenu> replaced;
  {
    auto slot = menu_.lock();
    replaced = std::move(*slot);
    slot->emplace(InstalledMenu{decoy, std::move(*built)});
  }
  (void)app_->set_menu(std::move(bar));
}

asio::awaitable<std::optional<json::Value>> EditorBridge::call_editor_rpc(std::string_view method,
                                                                          json::Value args) {
  // The coroutine body starts only when awaited, so this tests the thread that runs it, not the
  // one that created it. For the same reason the text behind `method` must stay alive until it is
  // copied into the request below.
  if (is_window_thread_ && is_window_thread_()) fatal("editor call awaited on the window thread");
  if (!app_->has_window(kMainWindowLabel)) co_return std::nullopt;
  // Registered before the emit: a quick reply would otherwise find no entry in the table and be
  // dropped.
  auto [id, receiver] = rpc_replies_->register_rpc_reply();
  std::string payload;
  rpc_request_to_text(EditorRpcRequest{id, std::string(method), std::move(args)}, payload);
  // Measured here because the payload is moved away by the emit.
  const auto wait = editor_rpc_wait(payload.size());
  // The arguments can be many notes: the framework takes the text as it is.
  if (!app_->emit_to(kMainWindowLabel, kEventRpc, std::move(payload))) {
    // No reply can come for a request that was not delivered, so its entry is removed rather than
    // left pending. This needs the emit result, which emit_main_window_event discards.
    rpc_replies_->cancel_rpc_reply(id);
    co_return std::nullopt;
  }
  // The deadline is counted from after the emit, on the steady clock, so changes to the wall clock
  // do not stretch or shorten it.
  auto answer = co_await receiver.receive_until(*clock_, clock_->steady_now() + wait);
  // After a timeout the entry goes, and a late reply with this id is then ignored by
  // resolve_rpc_reply. Cancelling an id that was resolved in the meantime does nothing.
  if (!answer) rpc_replies_->cancel_rpc_reply(id);
  co_return answer;
}

asio::awaitable<bool> EditorBridge::ask_editor_can_reload() {
  co_return read_bool_answer(co_await call_editor_rpc(kRpcCanReload, json::Value()));
}

asio::awaitable<bool> EditorBridge::begin_editor_pull() {
  co_return read_bool_answer(co_await call_editor_rpc(kRpcBeginPull, json::Value()));
}

asio::awaitable<EditorReply> EditorBridge::ask_editor_reload_reply() {
  // Sends the same call as ask_editor_can_reload, but keeps a missing reply apart from a refusal;
  // the bool form turns both into false.
  co_return read_reply(co_await call_editor_rpc(kRpcCanReload, json::Value()));
}

asio::awaitable<EditorReply> EditorBridge::begin_editor_pull_reply() {
  co_return read_reply(co_await call_editor_rpc(kRpcBeginPull, json::Value()));
}

asio::awaitable<bool> EditorBridge::apply_synced_notes_in_editor(std::vector<Note> notes) {
  co_return read_bool_answer(co_await call_editor_rpc(kRpcApplySyncedNotes, notes_to_args(notes)));
}

asio::awaitable<BackgroundApplyOutcome> EditorBridge::apply_background_synced_notes_in_editor(
    std::vector<Note> notes) {
  co_return read_background_apply_answer(
      co_await call_editor_rpc(kRpcApplyBackgroundSyncedNotes, notes_to_args(notes)));
}

asio::awaitable<PendingEditsAnswer> EditorBridge::fetch_editor_pending_edits() {
  co_return read_pending_edits_answer(co_await call_editor_rpc(kRpcPendingEdits, json::Value()));
}

asio::awaitable<DraftNoteAnswer> EditorBridge::fetch_editor_draft_note() {
  co_return read_draft_note_answer(co_await call_editor_rpc(kRpcDraftNote, json::Value()));
}

asio::awaitable<std::expected<NotebookState, std::string>> EditorBridge::migrate_legacy_notes_in_editor(
    std::vector<std::string> legacy_notes, std::int64_t legacy_date) {
  co_return read_migrate_legacy_answer(
      co_await call_editor_rpc(kRpcMigrateLegacy, migrate_legacy_args(legacy_notes, legacy_date)));
}

}  // namespace tarnix::desktop
