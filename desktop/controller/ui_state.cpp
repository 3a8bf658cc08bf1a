/*
 * Turns the controller state into what the menu and the sync indicator show. publish_ui_state
 * reads the sync flags under the main lock, has compute_menu_state take that lock again for the
 * menu, and then calls the UI port. Callers must therefore release the main lock first.
 */
#include "desktop/controller/ui_state.hpp"

#include <system_error>

namespace tarnix::desktop {

namespace {
bool sync_configured(const ControllerState& state) {
  return !state.decoy_active && state.vault && state.sync_settings &&
         state.sync_settings->vault_id == state.vault->id;
}
}  // namespace

MenuState compute_menu_state(Controller& controller) {
  MenuState menu;
  bool sync_running = false;
  {
    auto state = controller.state().lock();
    menu.decoy_active = state->decoy_active;
    menu.launch_draft_mode = state->launch_draft;
    menu.closing_or_locking = state->closing;
    menu.vault_open = state->vault.has_value();
    menu.key_loaded = state->vault_key.has_value();
    menu.sync_configured = sync_configured(*state);
    menu.vault_switch_in_progress = state->vault_switch_in_progress;
    menu.sensitive_display_open = state->sensitive_display_open;
    sync_running = state->sync_running.running;
  }
  // Any active run makes the vault unusable for the menu, even a background one that the indicator
  // leaves out.
  menu.vault_usable = !(menu.decoy_active || menu.launch_draft_mode || menu.closing_or_locking ||
                        menu.vault_switch_in_progress || menu.sensitive_display_open) &&
                      !sync_running && menu.vault_open && menu.key_loaded;
  // For the decoy vault the file is not looked up and the field keeps its default. A failed lookup
  // counts as no previous vault.
  if (!menu.decoy_active) {
    std::error_code ec;
    menu.previous_vault_exists =
        std::filesystem::exists(controller.services().data_dir / kPreviousVaultFileName, ec) && !ec;
  }
  return menu;
}

void publish_ui_state(Controller& controller) {
  bool has_sync = false;
  bool syncing = false;
  bool block_editing = false;
  {
    auto state = controller.state().lock();
    has_sync = sync_configured(*state);
    // A vault switch is shown as syncing and blocks editing, even with no run active.
    syncing =
        (state->sync_running.running && !state->sync_running.background) || state->vault_switch_in_progress;
    block_editing =
        (state->sync_running.running && state->sync_running.block_editing) || state->vault_switch_in_progress;
  }
  MenuState menu = compute_menu_state(controller);
  auto& ui = controller.services().ui;
  if (!ui) return;
  ui->show_sync_progress(has_sync, syncing, block_editing);
  ui->update_app_menu(menu.decoy_active, menu);
}

}  // namespace tarnix::desktop
