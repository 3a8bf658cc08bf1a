// The bucket set-up as a user meets it in the whole program: Sync Settings…
// from the menu, the settings window's connect button, the form in the main
// window filled with real key presses, Esc, and the settings window has the
// focus again.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

constexpr std::string_view kMain = "Tarnixleaf";
constexpr std::string_view kSettings = "Tarnixleaf Settings";


// A window that does not exist yet counts as inactive, so this can be polled before the window
// opens.
bool window_active(std::string_view title) {
  GtkWidget* window = find_window(title);
  return window && gtk_window_is_active(GTK_WINDOW(window));
}

constexpr const char* kReportSettings =
    "window.__TARNIX__.invoke('apptest_settings', {"
    " focus: document.activeElement?.textContent ?? '',"
    " connect: [...document.querySelectorAll('button')].some((b) => b.textContent === 'Connect S3 / "
    "Cloudflare R2…') });";

// Moves the focus and nothing more. The button is then pressed with a real Return key, which is
// the keyboard path under test.
constexpr const char* kFocusConnect =
    "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Connect S3 / Cloudflare "
    "R2…')?.focus();";

// A field that is not in the page reads as an empty string, which is how the test sees that the
// typed secret went with the form.
constexpr const char* kReportMain =
    "window.__TARNIX__.invoke('apptest_main', {"
    " open: document.querySelector('dialog[data-app-dialog]').open,"
    " heading: document.getElementById('app-dialog-title')?.textContent ?? '',"
    " focus: document.activeElement?.id ?? '',"
    " endpoint: document.getElementById('s3-endpoint')?.value ?? '',"
    " bucket: document.getElementById('s3-bucket')?.value ?? '',"
    " secret: document.getElementById('s3-secret-key')?.value ?? '' });";

// An absent or non-string member gives "", so the steps can look at a report before the first one
// has arrived.
std::string text_of(const json::Value& value, const char* key) {
  const auto* member = value.find(key);
  return member ? std::string(member->as_string().value_or("")) : std::string();
}
bool flag_of(const json::Value& value, const char* key) {
  const auto* member = value.find(key);
  return member && member->as_bool().value_or(false);
}

// Runs as a small state machine: at each tick both pages are asked for a report, and the current
// step acts on the latest one received. The reports come back later through on_test_command, so a
// step waits for the state it needs before it sends keys.
TEST(AppSyncDialogsTest, BucketFormFromTheSettingsWindowByKeyboardThenEscGivesTheFocusBack) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  int replies = 0;
  int tests = 0;
  json::Value settings, main_page;
  std::string typed_endpoint, typed_bucket, typed_secret;
  bool shot = false, settings_refocused = false;

  ProgramRun program;
  // Counts two of the program's commands and returns false, which leaves the handling to the
  // program itself.
  program.intercept = [&](fw::Invocation& call) {
    if (call.name == "dialog_reply") ++replies;
    if (call.name == "sync_test_s3_connection") ++tests;
    return false;
  };
  program.on_test_command = [&](const fw::AppHandle&, const std::string& name, const json::Value& args) {
    (name == "apptest_settings" ? settings : main_page) = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    GtkWidget* item = find_menu_item(find_window(kMain), "Sync Settings\u2026");
    ASSERT_NE(item, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    step = 1;
    int settle = 0;
    // Held weakly, so the repeated function does not keep the app alive and stops once it is gone.
    std::weak_ptr<fw::App> weak = app;
    repeat_until([&, weak, settle]() mutable {
      auto live = weak.lock();
      if (!live) return true;
      // The settings window comes up some time after the menu item was activated, so it may be
      // missing in the first ticks.
      if (live->has_window("settings")) (void)live->eval("settings", kReportSettings);
      (void)live->eval("main", kReportMain);
      switch (step) {
        case 1:  // the sync tab is shown: its connect button, then Enter
          if (!flag_of(settings, "connect") || !find_window(kSettings)) return false;
          focus_window(kSettings);
          (void)live->eval("settings", kFocusConnect);
          step = 2;
          return false;
        case 2:
          // A key goes to whatever has the focus, so Return waits until the window is active and
          // the page reports the button as focused.
          if (!window_active(kSettings) || text_of(settings, "focus") != "Connect S3 / Cloudflare R2\u2026")
            return false;
          press_key(kSettings, GDK_KEY_Return);
          step = 3;
          return false;
        case 3:  // the form in the main window, the endpoint focused
          // The form focuses its endpoint field by itself; typing sooner would lose the first
          // letters.
          if (!flag_of(main_page, "open") || text_of(main_page, "focus") != "s3-endpoint") return false;
          if (!window_active(kMain)) focus_window(kMain);
          type_text(kMain, "https://s3.example.test");
          press_key(kMain, GDK_KEY_Tab);
          type_text(kMain, "notes");
          press_key(kMain, GDK_KEY_Tab);  // region
          press_key(kMain, GDK_KEY_Tab);  // access key
          type_text(kMain, "AKID");
          press_key(kMain, GDK_KEY_Tab);
          type_text(kMain, "s3cret");
          step = 4;
          return false;
        case 4:
          // The keys reach the page with a delay. The secret is typed last, so once it is complete
          // the earlier fields are filled too.
          if (text_of(main_page, "secret") != "s3cret") return false;
          typed_endpoint = text_of(main_page, "endpoint");
          typed_bucket = text_of(main_page, "bucket");
          typed_secret = text_of(main_page, "secret");
          // No step has the number 0, so the ticks idle until the picture is written. Staying at 4
          // would take another picture at the next tick.
          step = 0;
          save_snapshot(live, "main", "sync-s3-setup-window.png", [&](bool written) {
            shot = written;
            // Esc waits for the picture, which has to show the filled form.
            press_key(kMain, GDK_KEY_Escape);
            step = 5;
          });
          return false;
        case 5:  // cancelled: the dialog is gone, empty, and the settings window has the focus
          if (flag_of(main_page, "open") || replies < 1) return false;
          if (!window_active(kSettings)) return false;
          settings_refocused = true;
          // The first three ticks in this state only wait; the fourth goes on. A second
          // dialog_reply in that time would break the count of one below.
          if (++settle < 4) return false;  // a little longer, so a second answer would show
          // With the form emptied this appends just "|", giving "s3cret|"; a value left behind
          // would give "s3cret|s3cret".
          typed_secret += "|" + text_of(main_page, "secret");
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.sync-s3-setup"), 0) << "stopped at step " << step;
  EXPECT_EQ(typed_endpoint, "https://s3.example.test");
  EXPECT_EQ(typed_bucket, "notes");
  // Typed, then gone with the dialog.
  EXPECT_EQ(typed_secret, "s3cret|");
  EXPECT_EQ(replies, 1);
  // Esc must cancel without trying the typed connection.
  EXPECT_EQ(tests, 0);
  EXPECT_TRUE(settings_refocused);
  EXPECT_TRUE(shot);
}

}  // namespace
