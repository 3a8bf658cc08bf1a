// The menu bar of a real window: accelerators in "CmdOrCtrl+…" notation, an
// item enabled from another thread, a check item and the menu events.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
using namespace tarnix::apptest;

namespace {

// Activates a key combination through the window's accelerator groups (the
// step GTK takes for a key press before the web view sees it). True when an
// enabled item took it.
bool press(const char* title, guint key, GdkModifierType mods) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* target = nullptr;
  for (GList* w = windows; w; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t && std::string_view(t) == title) target = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return target && gtk_accel_groups_activate(G_OBJECT(target), key, mods);
}

TEST(AppMenuBarTest, AcceleratorsReachEnabledItemsOnly) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  std::vector<std::string> events;
  fw::MenuItemHandle settings;
  fw::MenuItemHandle previews;
  std::thread worker;
  std::vector<bool> taken;
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    call.responder.json("null");
    if (call.name == "ready") {
      // "settings" is disabled: its accelerator is not taken.
      taken.push_back(press("test main", GDK_KEY_comma, ctrl));
      taken.push_back(press("test main", GDK_KEY_p, ctrl_shift));
    } else if (call.name == "applied") {
      taken.push_back(press("test main", GDK_KEY_comma, ctrl));
    } else {
      return false;
    }
    return true;
  };
  builder.setup = [&](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    auto s = app->create_item("settings", "Settings\u2026", "CmdOrCtrl+,", false);
    auto p = app->create_check_item("previews", "Show Previews", "CmdOrCtrl+Shift+P", true, false);
    if (!s || !p) return std::unexpected(fw::Error{"menu item"});
    settings = *s;
    previews = *p;
    fw::MenuBar bar;
    bar.menus.push_back(fw::Submenu{
        "&File", {fw::MenuEntry{settings}, fw::MenuEntry{fw::Separator{}}, fw::MenuEntry{previews}}});
    bar.menus.push_back(
        fw::Submenu{"&Edit", {fw::MenuEntry{fw::Predefined{fw::PredefinedKind::Copy, {}, {}}}}});
    if (auto set = app->set_menu(std::move(bar)); !set) return set;
    app->on_menu_event([&](const fw::AppHandle& handle, const std::string& id) {
      events.push_back(id);
      if (id == "previews") {
        // Enable "settings" from another thread, then make one round trip
        // through the page so the change has reached the window.
        worker = std::thread([handle, settings] {
          settings->set_enabled(true);
          (void)handle->eval("main", "window.__TARNIX__.invoke('applied', {});");
        });
      } else if (id == "settings") {
        handle->exit(0);
      }
    });
    auto config = test_window("main", "menu.html");
    return app->create_window(config);
  };
  int status = run_app(std::move(builder), test_context("org.tarnix.apptest.menubar"));
  if (worker.joinable()) worker.join();
  ASSERT_EQ(status, 0) << "the menu events never arrived";
  EXPECT_EQ(taken, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(events, (std::vector<std::string>{"previews", "settings"}));
  EXPECT_EQ(previews->is_checked(), std::optional<bool>(true)) << "the check item toggled";
  EXPECT_TRUE(settings->is_enabled());
}

TEST(AppMenuBarTest, ItemDisabledFromAnotherThreadIgnoresAClickBeforeTheWidgetCatchesUp) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  std::vector<std::string> events;
  fw::MenuItemHandle lock;
  std::vector<bool> taken;

  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    if (call.name != "ready") return false;
    call.responder.json("null");
    // Disable the item from another thread. The widget's update is posted to
    // this (main) thread, which is busy here, so the widget is still sensitive
    // when the accelerator arrives.
    std::thread([lock] { lock->set_enabled(false); }).join();
    taken.push_back(press("test main", GDK_KEY_l, GDK_CONTROL_MASK));
    taken.push_back(press("test main", GDK_KEY_l, GDK_CONTROL_MASK));
    call.app->exit(0);
    return true;
  };
  builder.setup = [&](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    auto l = app->create_item("lock_vault", "Lock Vault", "CmdOrCtrl+L", true);
    if (!l) return std::unexpected(l.error());
    lock = *l;
    fw::MenuBar bar;
    bar.menus.push_back(fw::Submenu{"&File", {fw::MenuEntry{lock}}});
    if (auto set = app->set_menu(std::move(bar)); !set) return set;
    app->on_menu_event([&](const fw::AppHandle&, const std::string& id) { events.push_back(id); });
    return app->create_window(test_window("main", "menu.html"));
  };
  ASSERT_EQ(run_app(std::move(builder), test_context("org.tarnix.apptest.menustale")), 0);
  // The first press still met a sensitive widget; the second found it caught up.
  EXPECT_EQ(taken, (std::vector<bool>{true, false}));
  EXPECT_TRUE(events.empty()) << "a disabled item delivered " << events.front();
}

}  // namespace
