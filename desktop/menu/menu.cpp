/*
 * Builds the menu bar together with the handles of its items, and decides from a MenuState which
 * of them can be used. menu_item_enabled holds the enabling rules: build_app_menu asks it for the
 * ordinary items as it creates them, and apply_menu_enabled_states asks it again later, using the
 * id each handle reports. The handles kept in AppMenu link the two, so a change of state needs no
 * new bar. In the decoy variant six of the handles stay empty, and code that walks over them has
 * to test for that.
 */
#include "desktop/menu/menu.hpp"

#include <string>

namespace tarnix::desktop {

namespace fw = tarnix::framework;

namespace {

constexpr std::string_view kAboutVersion = "1.0.0 (2)";

// Rule A: the vault is open with its key, nothing is closing, switching or drafting.
bool rule_a(const MenuState& s) {
  return !s.launch_draft_mode && !s.closing_or_locking && s.vault_open && s.key_loaded &&
         !s.vault_switch_in_progress;
}

// Rule B: the main vault is open (key not needed), nothing is closing, switching or drafting.
bool rule_b(const MenuState& s) {
  return !s.decoy_active && !s.launch_draft_mode && !s.closing_or_locking && s.vault_open &&
         !s.vault_switch_in_progress;
}

// Differs from rule B in two ways: it reads vault_usable instead of vault_open, and it does not
// look at vault_switch_in_progress. A running switch therefore disables these items only if
// whoever fills the state also clears vault_usable.
bool main_vault_usable(const MenuState& s) {
  return !s.decoy_active && !s.launch_draft_mode && !s.closing_or_locking && s.vault_usable;
}

fw::MenuEntry entry(fw::MenuItemHandle item) {
  return fw::MenuEntry{std::move(item)};
}
fw::MenuEntry separator() {
  return fw::MenuEntry{fw::Separator{}};
}
fw::MenuEntry predefined(fw::PredefinedKind kind, std::optional<std::string> text = std::nullopt) {
  return fw::MenuEntry{fw::Predefined{kind, std::move(text), {}}};
}

}  // namespace

bool menu_item_enabled(std::string_view id, const MenuState& s) {
  using namespace menu_id;
  if (id == kImportEvernote || id == kSettings) return rule_a(s);
  // Locking needs more than rule A: an open sensitive display keeps the item disabled even with
  // the vault open and its key loaded.
  if (id == kLockVault) return rule_a(s) && !s.sensitive_display_open;
  if (id == kImportVault) return main_vault_usable(s);
  if (id == kRestorePrevious) return main_vault_usable(s) && s.previous_vault_exists;
  if (id == kExportVault || id == kSyncSettings) return rule_b(s);
  if (id == kSyncNow) return rule_b(s) && s.sync_configured;
  // Close to rule A, but limited to the main vault and to times when no sensitive display is open.
  // vault_switch_in_progress is not consulted, so a switch alone leaves this item enabled.
  if (id == kRecoveryKey) {
    return !s.decoy_active && !s.launch_draft_mode && !s.closing_or_locking && s.vault_open && s.key_loaded &&
           !s.sensitive_display_open;
  }
  if (id == kVideoPreviews) return true;
  // An id without a rule above counts as disabled, so a new item stays grey until it gets its own
  // line here.
  return false;
}

fw::Submenu& build_about_menu_item(fw::Submenu& help, const fw::AboutMetadata& about) {
  // Built by hand because predefined() leaves the metadata member empty, and the About item has to
  // carry it.
  help.entries.push_back(
      fw::MenuEntry{fw::Predefined{fw::PredefinedKind::About, "&About Tarnixleaf", about}});
  return help;
}

// The first item that cannot be created ends the build with its error, and the partly filled menu
// is dropped. The decoy argument chooses the layout while state sets only the enabled flags; the
// two are not compared, so the caller has to keep decoy and state.decoy_active in step.
std::expected<AppMenu, fw::Error> build_app_menu(fw::App& app, bool decoy, const MenuState& state,
                                                 bool video_previews_checked) {
  AppMenu menu;
  // Items get their enabled flag from the given state at creation, so the bar is already right
  // before apply_menu_enabled_states first runs.
  auto item = [&](std::string_view id, std::string text,
                  std::optional<std::string> accelerator) -> std::expected<fw::MenuItemHandle, fw::Error> {
    return app.create_item(std::string(id), std::move(text), std::move(accelerator),
                           menu_item_enabled(id, state));
  };

  // 1. The check item.
  auto previews = app.create_check_item(std::string(menu_id::kVideoPreviews), "Show Video Previews in List",
                                        std::nullopt, true, video_previews_checked);
  if (!previews) return std::unexpected(previews.error());
  menu.video_previews = *previews;

  // 2. About metadata: the product name from the configuration, the version constant.
  fw::AboutMetadata about{app.context().product_name, std::string(kAboutVersion)};

  // 3. The items of every variant.
  auto settings = item(menu_id::kSettings, "Settings\u2026", "CmdOrCtrl+,");
  if (!settings) return std::unexpected(settings.error());
  auto import_evernote = item(menu_id::kImportEvernote, "Import Evernote Export\u2026", std::nullopt);
  if (!import_evernote) return std::unexpected(import_evernote.error());
  auto lock_vault = item(menu_id::kLockVault, "Lock Vault", "CmdOrCtrl+L");
  if (!lock_vault) return std::unexpected(lock_vault.error());
  menu.settings = *settings;
  menu.import_evernote = *import_evernote;
  menu.lock_vault = *lock_vault;

  // 4. The main-vault items.
  if (!decoy) {
    struct ItemSpec {
      std::string_view id;
      const char* text;
      std::optional<std::string> accelerator;
      // Points at the AppMenu member that receives the created handle, so one loop can fill six
      // different members.
      fw::MenuItemHandle* slot;
    };
    ItemSpec items[] = {
        {menu_id::kImportVault, "Import Vault from File\u2026", std::nullopt, &menu.import_vault},
        {menu_id::kExportVault, "Export Vault to File\u2026", std::nullopt, &menu.export_vault},
        {menu_id::kRestorePrevious, "Restore Previous Vault\u2026", std::nullopt, &menu.restore_previous},
        {menu_id::kSyncSettings, "Sync Settings\u2026", std::nullopt, &menu.sync_settings},
        {menu_id::kSyncNow, "Sync Now", "CmdOrCtrl+R", &menu.sync_now},
        {menu_id::kRecoveryKey, "Recovery Key\u2026", "CmdOrCtrl+Shift+K", &menu.recovery_key},
    };
    for (auto& spec : items) {
      auto made = item(spec.id, spec.text, spec.accelerator);
      if (!made) return std::unexpected(made.error());
      *spec.slot = *made;
    }
  }

  // 5. Edit: the framework's predefined items with their own texts.
  fw::Submenu edit{"&Edit", {}};
  edit.entries = {predefined(fw::PredefinedKind::Undo),
                  predefined(fw::PredefinedKind::Redo),
                  separator(),
                  predefined(fw::PredefinedKind::Cut),
                  predefined(fw::PredefinedKind::Copy),
                  predefined(fw::PredefinedKind::Paste),
                  predefined(fw::PredefinedKind::SelectAll)};

  // 6. File.
  fw::Submenu file{"&File", {}};
  file.entries.push_back(entry(menu.import_evernote));
  // All or nothing: the vault entries go in with their separators only when all six handles are
  // set, so no empty handle reaches the bar through this block.
  bool vault_block = !decoy && menu.import_vault && menu.export_vault && menu.restore_previous &&
                     menu.sync_settings && menu.sync_now && menu.recovery_key;
  if (vault_block) {
    file.entries.insert(file.entries.end(),
                        {separator(), entry(menu.import_vault), entry(menu.export_vault),
                         entry(menu.restore_previous), separator(), entry(menu.sync_settings),
                         entry(menu.sync_now), separator(), entry(menu.recovery_key)});
  }
  file.entries.insert(file.entries.end(), {separator(), entry(menu.lock_vault), separator(),
                                           entry(menu.settings), entry(menu.video_previews), separator(),
                                           predefined(fw::PredefinedKind::Quit, "E&xit")});

  // 7. Help.
  fw::Submenu help{"&Help", {}};
  build_about_menu_item(help, about);

  // 8. The bar: File, Edit, Help.
  menu.bar.menus = {std::move(file), std::move(edit), std::move(help)};
  return menu;
}

int check_item_state(const fw::MenuItemHandle& item) {
  if (!item) return 2;
  auto checked = item->is_checked();
  // This tests whether the read succeeded, not whether the item is checked; *checked may be used
  // only after it.
  if (!checked) return 2;
  return *checked ? 1 : 0;
}

void apply_menu_enabled_states(const AppMenu& menu, const MenuState& state) {
  const fw::MenuItemHandle* items[] = {&menu.settings,      &menu.import_evernote, &menu.lock_vault,
                                       &menu.import_vault,  &menu.export_vault,    &menu.restore_previous,
                                       &menu.sync_settings, &menu.sync_now,        &menu.recovery_key};
  for (const auto* item : items) {
    // Handles left empty in the decoy variant are skipped. As an example, a main vault open with
    // its key, nothing else in progress and sync_configured false enables settings through rule A
    // but leaves sync_now disabled, since rule B holds and the sync condition does not.
    if (*item) (*item)->set_enabled(menu_item_enabled((*item)->id(), state));
  }
}

}  // namespace tarnix::desktop
