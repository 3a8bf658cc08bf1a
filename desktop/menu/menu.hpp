#pragma once
// The application menu: File, Edit and Help, in a normal and a decoy variant,
// with the enabling rules of the shell's own items.

#include <expected>
#include <string_view>

#include "framework/api/app.hpp"

namespace tarnix::desktop {

// The ten flags that decide which menu items are enabled.
struct MenuState {
  bool decoy_active = false;
  bool launch_draft_mode = false;
  bool closing_or_locking = false;
  bool vault_open = false;
  bool key_loaded = false;
  bool sync_configured = false;
  bool vault_switch_in_progress = false;
  bool sensitive_display_open = false;
  bool vault_usable = false;
  bool previous_vault_exists = false;
};

namespace menu_id {
inline constexpr std::string_view kImportEvernote = "import_evernote";
inline constexpr std::string_view kImportVault = "import_vault";
inline constexpr std::string_view kExportVault = "export_vault";
inline constexpr std::string_view kRestorePrevious = "restore_previous";
inline constexpr std::string_view kSyncSettings = "sync_settings";
inline constexpr std::string_view kSyncNow = "sync_now";
inline constexpr std::string_view kRecoveryKey = "recovery_key";
inline constexpr std::string_view kLockVault = "lock_vault";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kVideoPreviews = "video_previews";
}  // namespace menu_id

// A built menu bar and the handles of the shell's own items.
struct AppMenu {
  framework::MenuBar bar;
  framework::MenuItemHandle settings;
  framework::MenuItemHandle import_evernote;
  framework::MenuItemHandle lock_vault;
  framework::MenuItemHandle video_previews;
  framework::MenuItemHandle import_vault;      // absent in the decoy variant
  framework::MenuItemHandle export_vault;      // absent in the decoy variant
  framework::MenuItemHandle restore_previous;  // absent in the decoy variant
  framework::MenuItemHandle sync_settings;     // absent in the decoy variant
  framework::MenuItemHandle sync_now;          // absent in the decoy variant
  framework::MenuItemHandle recovery_key;      // absent in the decoy variant
};

// Whether the item with this id is enabled in this state (the check item always is).
bool menu_item_enabled(std::string_view id, const MenuState& state);

std::expected<AppMenu, framework::Error> build_app_menu(framework::App& app, bool decoy,
                                                        const MenuState& state, bool video_previews_checked);

// Appends the predefined About item ("&About Tarnixleaf", version 1.0.0 (2)).
framework::Submenu& build_about_menu_item(framework::Submenu& help, const framework::AboutMetadata& about);

// 1: check item, checked; 0: check item, not checked; 2: not a check item or unreadable.
int check_item_state(const framework::MenuItemHandle& item);

// Sets every existing own item's enabled state from the state; the check item is left alone.
void apply_menu_enabled_states(const AppMenu& menu, const MenuState& state);

}  // namespace tarnix::desktop
