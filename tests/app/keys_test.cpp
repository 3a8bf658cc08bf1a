// Real key presses in a real window: the Edit menu's editing items leave their
// keys to the page (their captions and mouse action stay), while the program's
// own items keep their accelerators for as long as they are enabled.
#include <gdk/gdk.h>
#include <gdk/gdktestutils.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
using namespace tarnix::apptest;

namespace {

// A menu item of the window's menu bar by its caption without mnemonic marks.
GtkWidget* menu_item(GtkWidget* window, std::string_view caption) {
  GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
  GtkWidget* bar = nullptr;
  for (GList* p = parts; p; p = p->next) {
    if (GTK_IS_MENU_BAR(p->data)) bar = GTK_WIDGET(p->data);
  }
  g_list_free(parts);
  if (bar) {
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
    GtkWidget* found = nullptr;
    for (GList* t = tops; t && !found; t = t->next) {
      GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
      if (!menu) continue;
      GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
      for (GList* i = items; i && !found; i = i->next) {
        if (!GTK_IS_MENU_ITEM(i->data)) continue;
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
        std::string plain;
        for (const char* c = label ? label : ""; *c; ++c) {
          if (*c != '_') plain += *c;
        }
        if (plain == caption) found = GTK_WIDGET(i->data);
      }
      g_list_free(items);
    }
    g_list_free(tops);
    if (found) return found;
  }
  return nullptr;
}

// A key press and release sent to the window as the X server would deliver
// them: GTK runs its accelerators first, then the focused web view gets the key.
void press(guint key, GdkModifierType mods) {
  GdkWindow* window = gtk_widget_get_window(find_window("test main"));
  ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, key, mods, GDK_KEY_PRESS));
  ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, key, mods, GDK_KEY_RELEASE));
}

// What the page reported for one key: its name, and the editable's text and
// selection once the key was done.
struct Shown {
  std::string key;
  std::string text;
  std::string selected;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << s.key << " text=\"" << s.text << "\" selected=\"" << s.selected << "\"";
}

struct KeyCase {
  guint key;
  bool shift;
  // What the page shows after the key, where the web view's own editing acts
  // on it. WebKitGTK binds no undo keys itself: Ctrl+Z and Ctrl+Shift+Z only
  // reach the page's key handlers, whose rules own them.
  std::optional<Shown> shown;
  std::string name;
};

// Every editing key in turn; the clipboard ones leave marks only the page's own
// editing makes.
const std::vector<KeyCase> kEditingKeys = {
    {GDK_KEY_a, false, Shown{"a", "alpha beta", "alpha beta"}, "a"},
    {GDK_KEY_c, false, Shown{"c", "alpha beta", "alpha beta"}, "c"},
    {GDK_KEY_x, false, Shown{"x", "", ""}, "x"},
    {GDK_KEY_v, false, Shown{"v", "alpha beta", ""}, "v"},
    {GDK_KEY_z, false, std::nullopt, "z"},
    {GDK_KEY_z, true, std::nullopt, "shift+z"},
};

TEST(AppKeysTest, EditingKeysReachThePageAndOwnItemsKeepTheirAccelerators) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  read_simulated_input();
  fw::MenuItemHandle lock;
  std::string menu_selection;
  std::vector<Shown> shown;
  std::vector<std::string> events;
  std::vector<std::string> captions;
  std::size_t next = 0;
  const auto ctrl = GDK_CONTROL_MASK;

  auto press_next = [&] {
    if (next < kEditingKeys.size()) {
      const auto& k = kEditingKeys[next++];
      press(k.key, k.shift ? static_cast<GdkModifierType>(ctrl | GDK_SHIFT_MASK) : ctrl);
    } else {
      press(GDK_KEY_l, ctrl);  // the Lock item's, while it is enabled
    }
  };

  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    auto args = parse(call.args);
    if (call.name == "ready") {
      GtkWidget* window = find_window("test main");
      for (const char* caption : {"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"}) {
        guint key = 0;
        GdkModifierType mods{};
        if (GtkWidget* item = menu_item(window, caption)) {
          gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), &key, &mods);
        }
        gchar* shown_key = key ? gtk_accelerator_get_label(key, mods) : g_strdup("-");
        captions.push_back(std::string(caption) + " " + shown_key);
        g_free(shown_key);
      }
      gtk_widget_grab_focus(find_web_view(window));
      // The mouse road: the Select All item selects in the page.
      gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(window, "Select All")));
    } else if (call.name == "selected") {
      menu_selection = args.at("selected").as_string().c_str();
      press_next();
    } else if (call.name == "key") {
      std::string key = args.at("key").as_string().c_str();
      if (args.at("shift").as_bool()) key = "shift+" + key;
      shown.push_back(
          Shown{key, args.at("text").as_string().c_str(), args.at("selected").as_string().c_str()});
      if (shown.size() <= kEditingKeys.size()) {
        press_next();
      } else {
        call.app->exit(0);  // Ctrl+L reached the page once the item was disabled
      }
    } else if (call.name == "applied") {
      press(GDK_KEY_l, ctrl);
    } else {
      return false;
    }
    call.responder.json("null");
    return true;
  };
  builder.setup = [&](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    auto l = app->create_item("lock_vault", "Lock Vault", "CmdOrCtrl+L", true);
    if (!l) return std::unexpected(l.error());
    lock = *l;
    auto edit = [](fw::PredefinedKind kind) { return fw::MenuEntry{fw::Predefined{kind, {}, {}}}; };
    fw::MenuBar bar;
    bar.menus.push_back(fw::Submenu{"&File", {fw::MenuEntry{lock}}});
    bar.menus.push_back(fw::Submenu{
        "&Edit",
        {edit(fw::PredefinedKind::Undo), edit(fw::PredefinedKind::Redo), fw::MenuEntry{fw::Separator{}},
         edit(fw::PredefinedKind::Cut), edit(fw::PredefinedKind::Copy), edit(fw::PredefinedKind::Paste),
         edit(fw::PredefinedKind::SelectAll)}});
    if (auto set = app->set_menu(std::move(bar)); !set) return set;
    app->on_menu_event([&](const fw::AppHandle& handle, const std::string& id) {
      events.push_back(id);
      // Disable the item, then make one round trip through the page so the
      // change has reached the window before the next press.
      lock->set_enabled(false);
      (void)handle->eval("main", "window.__TARNIX__.invoke('applied', {});");
    });
    return app->create_window(test_window("main", "keys.html"));
  };
  ASSERT_EQ(run_app(std::move(builder), test_context("org.tarnix.apptest.keys")), 0)
      << "the presses stopped after " << shown.size() << " reached the page; menu selection \""
      << menu_selection << "\"";

  EXPECT_EQ(captions, (std::vector<std::string>{"Undo Ctrl+Z", "Redo Shift+Ctrl+Z", "Cut Ctrl+X",
                                                "Copy Ctrl+C", "Paste Ctrl+V", "Select All Ctrl+A"}));
  EXPECT_EQ(menu_selection, "alpha beta") << "the Select All item's click";
  std::vector<std::string> names;
  for (const auto& s : shown) names.push_back(s.key);
  std::vector<std::string> expected;
  for (const auto& k : kEditingKeys) expected.push_back(k.name);
  expected.push_back("l");
  ASSERT_EQ(names, expected) << "the keys that reached the page";
  for (std::size_t i = 0; i < kEditingKeys.size(); ++i) {
    if (kEditingKeys[i].shown) {
      EXPECT_EQ(shown[i], *kEditingKeys[i].shown);
    }
  }
  EXPECT_EQ(events, std::vector<std::string>{"lock_vault"}) << "Ctrl+L while the item was enabled";
}

}  // namespace
