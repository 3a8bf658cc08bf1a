#include "desktop/controller/bootstrap.hpp"

#include <optional>
#include <utility>

#include "core/sanitize/note_fields.hpp"
#include "core/sanitize/note_html.hpp"
#include "core/vault/notebook_payload.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/page_protocol/startup_notes.hpp"
#include "desktop/prefs/prefs_store.hpp"

namespace tarnix::desktop {

namespace {

StartupNotesServices startup_readers(const Controller& controller, const std::optional<VaultId>& vault_id) {
  StartupNotesServices readers;
  if (vault_id) {
    readers.parse_notebook_state =
        [id = *vault_id](std::span<const std::uint8_t> bytes) -> std::optional<NotebookState> {
      auto state = parse_notebook_state(bytes, id);
      if (!state) return std::nullopt;
      return std::move(*state);
    };
  }
  readers.sanitize_note_html = [](std::string_view html) { return sanitize_note_html(html); };
  readers.sanitize_note_html_into = [](std::string_view html, std::string& out) {
    sanitize_note_html_into(html, out);
  };
  readers.sanitize_note_video = [](const json::Value& video) { return sanitize_note_video(video); };
  readers.now_ms = [clock = controller.services().clock] {
    return clock ? clock->wall_millis() : std::int64_t{0};
  };
  return readers;
}

}  // namespace

std::string write_startup_notes(const Controller& controller, const NotebookState& notebook) {
  std::string text;
  append_startup_notebook_json(notebook, startup_readers(controller, std::nullopt), text);
  return text;
}

std::string startup_reply_head() {
  return editor_bootstrap_head(kEditorPlatform, false);
}

std::string write_startup_reply_notes(const Controller& controller, const NotebookState& notebook) {
  std::string text = startup_reply_head();
  append_startup_notebook_json(notebook, startup_readers(controller, std::nullopt), text);
  return text;
}

EditorBootstrap build_editor_bootstrap(Controller& controller) {
  const auto& services = controller.services();
  EditorBootstrap boot;
  std::optional<VaultId> vault_id;
  // Shared, not copied: the block stays whole while it is read here, even
  // should the vault be locked meanwhile, and zeroes itself when let go.
  NotebookText notebook;
  {
    auto state = controller.state().lock();
    boot.has_sync = !state->decoy_active && state->vault && state->sync_settings &&
                    state->sync_settings->vault_id == state->vault->id;
    boot.launch_draft = state->launch_draft;
    // The note to open is named for the first start-up after the vault was
    // opened (the handed-over draft) and taken by it. A later start-up, after
    // an import or a pull, keeps whichever note the page had open then.
    boot.selected_note_id = std::exchange(state->selected_note_id, std::nullopt);
    boot.initial_syncing = !state->decoy_active && state->initial_syncing;
    if (state->vault) vault_id = state->vault->id;
    if (!boot.launch_draft && vault_id && !state->startup_notes_json.empty()) {
      // Written ahead for this start-up: taken, not copied; a later start-up
      // reads the notebook text again.
      boot.initial_notes = std::move(state->startup_notes_json);
      // Notes begin with '{"notes"', never with the reply's head: a text that
      // starts with it was written after it.
      const std::string head = startup_reply_head();
      if (boot.initial_notes->starts_with(head)) boot.initial_notes_head = head.size();
      state->startup_notes_json = std::string();
    } else if (!boot.launch_draft && vault_id) {
      notebook = state->notebook_json;
    }
  }
  if (services.system_info) boot.date_locale = services.system_info->get_date_locale();

  if (!notebook.empty()) {
    boot.initial_notes = initial_notes_from_payload(notebook.bytes(), startup_readers(controller, vault_id));
  }
  notebook = NotebookText();

  MenuState menu = compute_menu_state(controller);
  if (services.ui) services.ui->apply_menu_state(menu);
  boot.platform = std::string(kEditorPlatform);
  if (services.system_info) boot.device_name = services.system_info->get_device_name();
  boot.show_video_previews = load_desktop_prefs(services.data_dir);
  boot.can_record_video = services.recorder && services.recorder->check_can_record_video();
  return boot;
}

}  // namespace tarnix::desktop
