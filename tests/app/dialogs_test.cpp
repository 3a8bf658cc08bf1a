// Secondary windows on the real GTK framework: a page's window.close() asks
// to close its window, and the settings window opens, reopens and closes
// through the dialog host.
#include <glib.h>
#include <gtest/gtest.h>

#include <functional>

#include "desktop/dialogs/dialog_host.hpp"
#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
using namespace tarnix::apptest;

namespace {

// Runs `step` every 200 ms on the GTK thread until it returns true.
void repeat_until(std::function<bool()> step) {
  // GLib carries a single pointer to its callbacks, so the closure moves to the heap, where it
  // outlives this call. The destroy notify frees it, with its captures, once the source is
  // removed.
  auto* job = new std::function<bool()>(std::move(step));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 200,
      +[](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      job, +[](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

// The page is asked to close itself until two requests have come in: request 1 is refused, so the
// window must survive it, and request 2 goes through and leads to Destroyed, which ends the run.
TEST(AppDialogsTest, PageWindowCloseBecomesACloseRequest) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int close_requests = 0;
  bool destroyed = false;
  fw::AppBuilder builder;
  builder.window_events = [&](const fw::AppHandle& app, fw::WindowEvent& event) {
    if (event.label != "sensitive") return;
    if (event.kind == fw::WindowEvent::Kind::CloseRequested) {
      // The first request is kept open, as the window events may do.
      if (++close_requests == 1) event.prevent_close();
    } else if (event.kind == fw::WindowEvent::Kind::Destroyed) {
      destroyed = true;
      app->exit(0);
    }
  };
  builder.setup = [&](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    if (auto made = app->create_window(test_window("sensitive", "csp.html")); !made) return made;
    // A weak pointer keeps the pending timer from extending the program's life; a failed lock just
    // ends the polling.
    std::weak_ptr<fw::App> weak = app;
    // Loading is asynchronous, so the script is sent again on each tick and does nothing until the
    // document is complete.
    repeat_until([weak, &close_requests] {
      auto app = weak.lock();
      // With the window gone there is no page left to run the script in, so polling stops.
      if (!app || !app->has_window("sensitive")) return true;
      (void)app->eval("sensitive", "if (document.readyState === 'complete') window.close();");
      return close_requests >= 2;
    });
    return {};
  };
  ASSERT_EQ(run_app(std::move(builder), test_context("org.tarnix.apptest.windowclose")), 0);
  EXPECT_GE(close_requests, 2);
  EXPECT_TRUE(destroyed);
}

TEST(AppDialogsTest, SettingsWindowOpensReopensAndCloses) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  std::shared_ptr<tarnix::desktop::DialogHost> host;
  int width = 0, height = 0;
  bool restored = false, closed = false;
  fw::AppBuilder builder;
  builder.setup = [&](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    if (auto made = app->create_window(test_window("main", "csp.html")); !made) return made;
    host = std::make_shared<tarnix::desktop::DialogHost>(
        app, nullptr, std::make_shared<tarnix::desktop::DialogReplyTable>(),
        std::make_shared<tarnix::desktop::SensitiveDisplayState>(),
        std::make_shared<tarnix::desktop::NoCaptureProtection>());
    host->open_settings_window();
    int step = 0;
    std::weak_ptr<fw::App> weak = app;
    // `step` is copied in because setup's local is gone when the first tick runs; `mutable` lets
    // the copy advance from tick to tick. The references reach locals of the test body, which must
    // stay alive while the program runs.
    repeat_until([&, weak, step]() mutable {
      auto app = weak.lock();
      if (!app) return true;
      GtkWidget* window = find_window("Tarnixleaf Settings");
      switch (step) {
        case 0:
          // The size is read only once the window is mapped, and before it is iconified.
          if (!window || !gtk_widget_get_mapped(window)) return false;
          gtk_window_get_size(GTK_WINDOW(window), &width, &height);
          gtk_window_iconify(GTK_WINDOW(window));
          host->open_settings_window();  // reopening restores and focuses it
          step = 1;
          return false;
        case 1:
          if (!window) return false;
          // The window manager changes this state asynchronously, so it is polled instead of read
          // once after the reopening.
          if (gdk_window_get_state(gtk_widget_get_window(window)) & GDK_WINDOW_STATE_ICONIFIED) return false;
          restored = true;
          host->close_settings_window();
          step = 2;
          return false;
        default:
          // Closing counts as done when GTK no longer lists the window; the program's own record,
          // by label, is checked after that.
          if (window) return false;
          closed = !app->has_window("settings");
          app->exit(0);
          return true;
      }
    });
    return {};
  };
  ASSERT_EQ(run_app(std::move(builder), test_context("org.tarnix.apptest.settingswindow")), 0);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 600);
  EXPECT_TRUE(restored);
  EXPECT_TRUE(closed);
}

}  // namespace
