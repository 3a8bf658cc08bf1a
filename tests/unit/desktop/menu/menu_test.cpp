// The application menu in both variants and its enabling rules.
#include <gtest/gtest.h>

#include <map>

#include "desktop/app/app_context.hpp"
#include "desktop/menu/menu.hpp"
#include "framework/fake/fake_app.hpp"

namespace fw = tarnix::framework;
using tarnix::desktop::AppMenu;
using tarnix::desktop::MenuState;

namespace {

// Gives each test its own fake app, so menu clicks and handlers from one test can't leak into
// another.
std::shared_ptr<fw::fake::FakeApp> make_app() {
  return fw::fake::FakeApp::build(fw::AppBuilder{}, tarnix::desktop::generate_app_context());
}

// One line per entry: the text, "[x]"/"[ ]" for check items, "(off)" when disabled, the accelerator.
std::vector<std::string> describe(const fw::Submenu& submenu) {
  std::vector<std::string> lines;
  for (const auto& entry : submenu.entries) {
    if (std::holds_alternative<fw::Separator>(entry.value)) {
      lines.push_back("---");
    } else if (const auto* p = std::get_if<fw::Predefined>(&entry.value)) {
      // The star marks a predefined entry, so "*&Copy" can't be mistaken for an own item with the
      // text "&Copy".
      lines.push_back(std::string("*").append(fw::predefined_text(*p)));
    } else if (const auto* item = std::get_if<fw::MenuItemHandle>(&entry.value)) {
      std::string line = (*item)->text();
      // The outer test asks whether the item has a check state at all and the dereference asks
      // whether it is set. An unchecked item must still pass the first test, otherwise " [ ]"
      // would never appear. The suffix order is check, off, accelerator, and the expected strings
      // depend on it.
      if (auto checked = (*item)->is_checked()) line += *checked ? " [x]" : " [ ]";
      if (!(*item)->is_enabled()) line += " (off)";
      if ((*item)->accelerator()) line += " " + *(*item)->accelerator();
      lines.push_back(line);
    }
  }
  return lines;
}

// Baseline that the tests copy and then change flag by flag. The flags are set one by one and
// vault_usable is not worked out from the others, so a test that models a decoy, a running sync or
// a vault switch has to clear it by hand.
MenuState usable_main_vault() {
  MenuState s;
  s.vault_open = true;
  s.key_loaded = true;
  s.vault_usable = true;
  return s;
}

TEST(AppMenuTest, NormalVariantHasEveryItemInOrder) {
  auto app = make_app();
  MenuState state = usable_main_vault();
  // Both flags are needed for the expected list to be free of "(off)": with the baseline alone,
  // Sync Now and Restore Previous Vault are disabled.
  state.sync_configured = true;
  state.previous_vault_exists = true;
  // The second argument picks the variant, false for the normal one, and the last sets the initial
  // check of the video preview item, seen below as "[x]".
  auto menu = tarnix::desktop::build_app_menu(*app, false, state, true);
  ASSERT_TRUE(menu);
  // Must stop the test on a mismatch, because the lines below index the three menus directly.
  ASSERT_EQ(menu->bar.menus.size(), 3u);
  EXPECT_EQ(menu->bar.menus[0].text, "&File");
  EXPECT_EQ(menu->bar.menus[1].text, "&Edit");
  EXPECT_EQ(menu->bar.menus[2].text, "&Help");
  EXPECT_EQ(
      describe(menu->bar.menus[0]),
      (std::vector<std::string>{
          "Import Evernote Export\u2026", "---", "Import Vault from File\u2026", "Export Vault to File\u2026",
          "Restore Previous Vault\u2026", "---", "Sync Settings\u2026", "Sync Now CmdOrCtrl+R", "---",
          "Recovery Key\u2026 CmdOrCtrl+Shift+K", "---", "Lock Vault CmdOrCtrl+L", "---",
          "Settings\u2026 CmdOrCtrl+,", "Show Video Previews in List [x]", "---", "*E&xit"}));
  EXPECT_EQ(describe(menu->bar.menus[1]), (std::vector<std::string>{"*Undo", "*Redo", "---", "*Cu&t",
                                                                    "*&Copy", "*&Paste", "*Select &All"}));
  EXPECT_EQ(describe(menu->bar.menus[2]), (std::vector<std::string>{"*&About Tarnixleaf"}));
  // std::get throws if the first Help entry is not a predefined one. The text alone doesn't carry
  // name and version, so they are read from the entry's about data.
  const auto& about = std::get<fw::Predefined>(menu->bar.menus[2].entries[0].value).about;
  EXPECT_EQ(about.name, "Tarnixleaf");
  EXPECT_EQ(about.version, "1.0.0 (2)");
  // These handles belong to the block that the decoy variant omits, so here they must all be set.
  for (const auto& item : {menu->import_vault, menu->export_vault, menu->restore_previous,
                           menu->sync_settings, menu->sync_now, menu->recovery_key}) {
    ASSERT_TRUE(item);
  }
}

TEST(AppMenuTest, DecoyVariantLeavesTheMainVaultBlockOut) {
  auto app = make_app();
  MenuState state = usable_main_vault();
  state.decoy_active = true;
  // Import Evernote Export, Lock Vault and Settings are still expected without "(off)", so in a
  // decoy vault they don't depend on vault_usable.
  state.vault_usable = false;
  auto menu = tarnix::desktop::build_app_menu(*app, true, state, false);
  ASSERT_TRUE(menu);
  EXPECT_EQ(describe(menu->bar.menus[0]),
            (std::vector<std::string>{"Import Evernote Export\u2026", "---", "Lock Vault CmdOrCtrl+L", "---",
                                      "Settings\u2026 CmdOrCtrl+,", "Show Video Previews in List [ ]", "---",
                                      "*E&xit"}));
  // Items that were not built leave an empty handle, so code using these members has to check them
  // before dereferencing.
  EXPECT_FALSE(menu->import_vault);
  EXPECT_FALSE(menu->recovery_key);
  EXPECT_EQ(describe(menu->bar.menus[1]).size(), 7u);
}

// Which own items are enabled, in the order of the File menu.
std::string enabled_items(const MenuState& state) {
  using namespace tarnix::desktop::menu_id;
  std::string out;
  // The position in this list is the position in the result string. Adding or moving an id shifts
  // the digits of every expected value in the table below.
  for (auto id : {kImportEvernote, kImportVault, kExportVault, kRestorePrevious, kSyncSettings, kSyncNow,
                  kRecoveryKey, kLockVault, kSettings, kVideoPreviews}) {
    out += tarnix::desktop::menu_item_enabled(id, state) ? '1' : '0';
  }
  return out;
}

TEST(AppMenuTest, EnablingRulesFollowTheState) {
  struct Case {
    const char* name;
    MenuState state;
    const char* expected;  // evernote, import, export, restore, sync settings, sync now, recovery, lock,
                           // settings, previews
  };
  // Starts from a default state rather than the baseline, so no vault is open and no key is
  // loaded.
  MenuState launch_draft;
  launch_draft.launch_draft_mode = true;
  MenuState open = usable_main_vault();
  MenuState with_previous = open;
  with_previous.previous_vault_exists = true;
  MenuState sensitive = open;
  sensitive.sensitive_display_open = true;
  sensitive.vault_usable = false;
  MenuState syncing = open;
  syncing.sync_configured = true;
  // Set so that Restore Previous Vault would be enabled in a usable vault. Its 0 in the "sync
  // running" row therefore comes from vault_usable being false.
  syncing.previous_vault_exists = true;
  syncing.vault_usable = false;  // a running sync makes the vault unusable
  MenuState no_key;
  no_key.vault_open = true;
  MenuState decoy = open;
  decoy.decoy_active = true;
  decoy.vault_usable = false;
  MenuState closing = open;
  // vault_usable stays true here, yet only the preview item remains enabled, which shows that
  // closing_or_locking overrides the other flags.
  closing.closing_or_locking = true;
  MenuState switching = open;
  switching.vault_switch_in_progress = true;
  switching.vault_usable = false;
  // Reading a row: "1110101111" has 0 at the fourth and sixth place, so restore and sync now are
  // off; with a previous vault the fourth turns to 1. The last digit is 1 in every row, as the
  // preview item ignores all these flags.
  const Case cases[] = {
      {"launch draft", launch_draft, "0000000001"},
      {"open main vault", open, "1110101111"},
      {"with previous vault", with_previous, "1111101111"},
      {"sensitive display", sensitive, "1010100011"},
      {"sync running", syncing, "1010111111"},
      {"key not loaded", no_key, "0010100001"},
      {"decoy vault", decoy, "1000000111"},
      {"closing", closing, "0000000001"},
      {"vault switch", switching, "0000001001"},
  };
  for (const auto& c : cases) EXPECT_EQ(enabled_items(c.state), c.expected) << c.name;
}

TEST(AppMenuTest, ApplyingAStateChangesEnabledFlagsButNotTheCheck) {
  auto app = make_app();
  MenuState launch_draft;
  launch_draft.launch_draft_mode = true;
  // Built in the most restricted state with the check on, so the later update has disabled items
  // to enable and a check it could wrongly clear.
  auto menu = tarnix::desktop::build_app_menu(*app, false, launch_draft, true);
  ASSERT_TRUE(menu);
  EXPECT_FALSE(menu->settings->is_enabled());
  tarnix::desktop::apply_menu_enabled_states(*menu, usable_main_vault());
  EXPECT_TRUE(menu->settings->is_enabled());
  EXPECT_TRUE(menu->import_vault->is_enabled());
  // The new state has no sync configured, so Sync Now stays disabled although the vault is usable.
  EXPECT_FALSE(menu->sync_now->is_enabled());
  EXPECT_EQ(tarnix::desktop::check_item_state(menu->video_previews), 1);
}

TEST(AppMenuTest, CheckItemStateReportsCheckedUncheckedOrNotACheck) {
  auto app = make_app();
  auto menu = tarnix::desktop::build_app_menu(*app, false, MenuState{}, false);
  ASSERT_TRUE(menu);
  // The menu has to be installed in the app before click_menu can find an item by its id.
  ASSERT_TRUE(app->set_menu(menu->bar));
  EXPECT_EQ(tarnix::desktop::check_item_state(menu->video_previews), 0);
  app->click_menu("video_previews");  // the user toggles it
  EXPECT_EQ(tarnix::desktop::check_item_state(menu->video_previews), 1);
  // The result 2 covers both a plain item and a null handle, so callers can pass a handle without
  // testing it first.
  EXPECT_EQ(tarnix::desktop::check_item_state(menu->settings), 2);
  EXPECT_EQ(tarnix::desktop::check_item_state(nullptr), 2);
}

TEST(AppMenuTest, MenuEventsReachTheHandlerOnlyForEnabledItems) {
  auto app = make_app();
  MenuState launch_draft;
  launch_draft.launch_draft_mode = true;
  auto menu = tarnix::desktop::build_app_menu(*app, false, launch_draft, false);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(app->set_menu(menu->bar));
  std::vector<std::string> ids;
  // The handler collects ids in click order. The first click must leave no trace, so the list ends
  // up with one id rather than two.
  app->on_menu_event([&](const fw::AppHandle&, const std::string& id) { ids.push_back(id); });
  app->click_menu("settings");        // disabled in launch-draft mode
  app->click_menu("video_previews");  // always enabled
  EXPECT_EQ(ids, (std::vector<std::string>{"video_previews"}));
}

}  // namespace
