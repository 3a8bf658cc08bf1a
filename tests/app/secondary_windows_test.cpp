// The settings and security-details windows as a user meets them in the
// whole program: each belongs to the main window (kept above it, opened
// centred over it) and has no menu bar of its own; a dialog asked from the
// settings window is seen in the main window and the settings window comes
// back after the answer; the sync card follows the sync runs and names the
// instant-sync state of a build without a relay. The main window itself
// shrinks to its minimum inner size.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/relay/relay_setting.hpp"
#include "desktop/controller/sync_relay_hooks.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/shell/shell_tasks.hpp"
#include "tests/app/harness.hpp"
#include "tests/app/program_run.hpp"

// Last: the X11 headers define short macro names.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::apptest;

namespace {

constexpr std::string_view kMain = "Tarnixleaf";
constexpr std::string_view kSettings = "Tarnixleaf Settings";

// The whole screen as a person sees it, written to the artifact folder.
void save_screen(const std::string& name) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return;
  std::filesystem::create_directories(TARNIX_ARTIFACT_DIR);
  gdk_pixbuf_save(shot, (std::string(TARNIX_ARTIFACT_DIR) + "/" + name).c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
}

bool has_menu_bar(GtkWidget* window) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  bool found = false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* c = children; c; c = c->next) found = found || GTK_IS_MENU_BAR(c->data);
  g_list_free(children);
  return found;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
Rect screen_rect(GtkWidget* window) {
  Rect r;
  GdkWindow* gdk = gtk_widget_get_window(window);
  gdk_window_get_origin(gdk, &r.x, &r.y);
  r.width = gdk_window_get_width(gdk);
  r.height = gdk_window_get_height(gdk);
  return r;
}

// Transient for the main window, centred over it, without a menu bar.
void expect_belongs_to_main(GtkWidget* window, std::string_view what) {
  GtkWidget* main = find_window(kMain);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(window)), GTK_WINDOW(main)) << what;
  EXPECT_FALSE(has_menu_bar(window)) << what;
  EXPECT_TRUE(has_menu_bar(main));
  const Rect m = screen_rect(main);
  const Rect w = screen_rect(window);
  EXPECT_LE(std::abs((w.x + w.width / 2) - (m.x + m.width / 2)), 4) << what << " at x " << w.x;
  EXPECT_LE(std::abs((w.y + w.height / 2) - (m.y + m.height / 2)), 4) << what << " at y " << w.y;
}

bool window_shown(std::string_view title) {
  GtkWidget* window = find_window(title);
  return window && gtk_widget_get_mapped(window);
}
bool window_active(std::string_view title) {
  GtkWidget* window = find_window(title);
  return window && gtk_window_is_active(GTK_WINDOW(window));
}

std::string text_of(const json::Value& value, const char* key) {
  const auto* member = value.find(key);
  return member ? std::string(member->as_string().value_or("")) : std::string();
}
bool flag_of(const json::Value& value, const char* key) {
  const auto* member = value.find(key);
  return member && member->as_bool().value_or(false);
}

constexpr const char* kReportSettings =
    "window.__TARNIX__.invoke('apptest_settings', {"
    " focus: document.activeElement?.textContent ?? '',"
    " configure: [...document.querySelectorAll('button')].some((b) => b.textContent === 'Configure S3 / "
    "R2…'),"
    " status: document.querySelector('.settings-card .dialog-status')?.textContent ?? '',"
    " instant: [...document.querySelectorAll('.dialog-status, p')].map((p) => p.textContent)"
    "   .find((t) => t.startsWith('Instant sync:')) ?? '' });";

constexpr const char* kFocusConfigure =
    "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Configure S3 / R2…')?.focus();";

constexpr const char* kReportMain =
    "window.__TARNIX__.invoke('apptest_main', {"
    " open: document.querySelector('dialog[data-app-dialog]').open,"
    " heading: document.getElementById('app-dialog-title')?.textContent ?? '' });";

// Sync set up for the open vault, against a bucket nothing listens on and
// without a stored secret: every run ends on a status of its own.
// A manual sync run as the menu starts it. Its request marks a run running
// before the task returns, so once the task has returned and no run is
// running or waiting, the status line is the run's own outcome, even when it
// repeats the line shown before the run (a line that merely differs from
// that one may come from elsewhere, or not yet from this run).
class ManualSyncRun {
 public:
  explicit ManualSyncRun(const std::shared_ptr<desktop::Controller>& controller) {
    desktop::spawn_detached(*controller, request(controller, asked_));
  }
  // The run's status line once it has ended; none while it goes on.
  std::optional<std::string> outcome(desktop::Controller& controller) const {
    if (!asked_->load()) return std::nullopt;
    auto state = controller.state().lock();
    const std::string now = state->last_status.value_or("");
    if (state->sync_running.running || state->pending_sync_request || now == desktop::kSyncingNotesText)
      return std::nullopt;
    return now;
  }

 private:
  static boost::asio::awaitable<void> request(std::shared_ptr<desktop::Controller> controller,
                                              std::shared_ptr<std::atomic<bool>> asked) {
    co_await desktop::start_manual_sync(std::move(controller));
    asked->store(true);
  }
  std::shared_ptr<std::atomic<bool>> asked_ = std::make_shared<std::atomic<bool>>(false);
};

void set_up_sync(desktop::Controller& controller) {
  {
    auto state = controller.state().lock();
    Wire settings;
    settings.vault_id = state->vault->id;
    settings.config.endpoint = "http://127.0.0.1:9";
    settings.config.region = "us-east-1";
    settings.config.bucket = "bucket";
    settings.config.path_style = true;
    settings.config.access_key_id = "AKID";
    state->sync_settings = std::move(settings);
  }
  desktop::publish_ui_state(controller);
}

// Ctrl+, opens the settings window on its security section with the caret in
// the first PIN field; typing reaches it; both pages answer while the window
// is open (its page shares the main page's web process). Snapshots at the
// main window's default size and at the smallest size used here.
TEST(AppSecondaryWindowsTest, CtrlCommaOpensSettingsReadyForTyping) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  constexpr const char* kReportTyping =
      "window.__TARNIX__.invoke('apptest_settings', {"
      " focus: document.activeElement?.id ?? '', typed: document.activeElement?.value ?? '',"
      " heading: document.querySelector('.settings-card h2')?.textContent ?? '',"
      " overflow: document.documentElement.scrollWidth > window.innerWidth });";
  int step = 0;
  json::Value settings, main_page, small;
  bool wide = false, narrow = false;

  ProgramRun program;
  program.on_test_command = [&](const fw::AppHandle&, const std::string& name, const json::Value& args) {
    (name == "apptest_settings" ? settings : main_page) = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    press_key(kMain, GDK_KEY_comma, GDK_CONTROL_MASK);
    step = 1;
    std::weak_ptr<fw::App> weak = app;
    repeat_until([&, weak]() mutable {
      auto live = weak.lock();
      if (!live) return true;
      if (live->has_window("settings")) (void)live->eval("settings", kReportTyping);
      switch (step) {
        case 1:
          if (text_of(settings, "focus") != "change-pin-current" || !window_active(kSettings)) return false;
          type_text(kSettings, "1357");
          settings = {};
          step = 2;
          return false;
        case 2:
          if (text_of(settings, "typed") != "1357") return false;
          (void)live->eval("main", kReportMain);
          step = 3;
          return false;
        case 3:
          if (!main_page.find("open")) return false;
          step = 0;
          (void)live->set_window_size("settings", 960, 650);
          repeat_until(
              [&, weak]() {
                auto app2 = weak.lock();
                if (!app2) return true;
                save_snapshot(app2, "settings", "settings-window-960x650.png", [&, weak](bool written) {
                  wide = written;
                  auto app3 = weak.lock();
                  if (!app3) return;
                  (void)app3->set_window_min_size("settings", 620, 430);
                  (void)app3->set_window_size("settings", 620, 430);
                  settings = {};
                  step = 4;
                });
                return true;
              },
              500);
          return false;
        case 4:
          if (!settings.find("overflow")) return false;
          small = settings;
          step = 0;
          save_snapshot(live, "settings", "settings-window-620x430.png", [&, weak](bool written) {
            narrow = written;
            if (auto app2 = weak.lock()) app2->exit(0);
          });
          return false;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.settings-typing"), 0) << "stopped at step " << step;
  EXPECT_EQ(text_of(small, "heading"), "Main Vault PIN");
  EXPECT_FALSE(flag_of(small, "overflow"));
  EXPECT_TRUE(wide);
  EXPECT_TRUE(narrow);
}

TEST(AppSecondaryWindowsTest, TheSettingsWindowSitsOverTheMainWindowAndComesBackAfterADialog) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  json::Value settings, main_page;
  std::string instant_text, status_after, card_after;
  std::optional<ManualSyncRun> sync_run;
  bool hidden_while_asked = false, main_active_while_asked = false, back_after = false;

  ProgramRun program;
  program.on_test_command = [&](const fw::AppHandle&, const std::string& name, const json::Value& args) {
    (name == "apptest_settings" ? settings : main_page) = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    set_up_sync(*program.controller);
    GtkWidget* item = find_menu_item(find_window(kMain), "Sync Settings\u2026");
    ASSERT_NE(item, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      if (live->has_window("settings")) (void)live->eval("settings", kReportSettings);
      (void)live->eval("main", kReportMain);
      switch (step) {
        case 1:  // the sync section is shown over the main window
          if (!flag_of(settings, "configure") || !window_shown(kSettings)) return false;
          expect_belongs_to_main(find_window(kSettings), "settings");
          save_screen("settings-over-main.png");
          instant_text = text_of(settings, "instant");
          focus_window(kSettings);
          (void)live->eval("settings", kFocusConfigure);
          step = 2;
          return false;
        case 2:  // Enter on the button asks in the main window
          if (!window_active(kSettings) || text_of(settings, "focus") != "Configure S3 / R2\u2026")
            return false;
          press_key(kSettings, GDK_KEY_Return);
          step = 3;
          return false;
        case 3:  // the question is in view: nothing covers the main window
          if (!flag_of(main_page, "open") || !window_active(kMain)) return false;
          hidden_while_asked = !window_shown(kSettings);
          save_screen("settings-dialog-in-main.png");
          main_active_while_asked = true;
          press_key(kMain, GDK_KEY_Escape);
          step = 4;
          return false;
        case 4:  // answered: back in the settings window
          if (flag_of(main_page, "open") || !window_active(kSettings)) return false;
          back_after = true;
          sync_run.emplace(program.controller);
          step = 5;
          return false;
        case 5: {  // the run ends on its own status line
          const auto outcome = sync_run->outcome(*program.controller);
          if (!outcome) return false;
          status_after = *outcome;
          step = 6;
          return false;
        }
        case 6:  // and the open settings window shows it without being touched
          if (text_of(settings, "status") != status_after) return false;
          card_after = text_of(settings, "status");
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.settings-window"), 0) << "stopped at step " << step;
  EXPECT_TRUE(hidden_while_asked);
  EXPECT_TRUE(main_active_while_asked);
  EXPECT_TRUE(back_after);
  EXPECT_EQ(card_after, status_after);
  // A build without a default relay has nothing to reconnect to.
  if (!built_in_relay_endpoints().default_endpoint) {
    EXPECT_EQ(instant_text, desktop::kInstantSyncOffText);
  }
}

constexpr const char* kReportSection =
    "window.__TARNIX__.invoke('apptest_settings', {"
    " tab: document.querySelector('[role=tab][aria-selected=true]')?.dataset.tab ?? '',"
    " focus: document.activeElement?.id ?? '',"
    " url: document.getElementById('settings-instant-url')?.value ?? '',"
    " status: document.querySelector('.settings-card .dialog-status')?.textContent ?? '' });";

// The section a person chose stays through the refresh at the end of a sync
// run, with what they were typing; the menu's "Recovery Key…" still moves the
// open window to the security section.
TEST(AppSecondaryWindowsTest, ASyncRunKeepsTheChosenSectionAndOnlyTheMenuMovesIt) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  int step = 0;
  json::Value settings;
  std::string status_after;
  std::optional<ManualSyncRun> sync_run;
  json::Value after_run;

  ProgramRun program;
  program.on_test_command = [&](const fw::AppHandle&, const std::string& name, const json::Value& args) {
    if (name == "apptest_settings") settings = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    set_up_sync(*program.controller);
    GtkWidget* item = find_menu_item(find_window(kMain), "Settings…");
    ASSERT_NE(item, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      if (live->has_window("settings")) (void)live->eval("settings", kReportSection);
      switch (step) {
        case 1:  // opened on the security section; the person clicks Sync
          if (text_of(settings, "tab") != "security" || !window_shown(kSettings)) return false;
          focus_window(kSettings);
          (void)live->eval("settings",
                           "document.querySelector('[data-tab=\"sync\"]').click();"
                           "document.getElementById('settings-instant-url')?.focus();");
          step = 2;
          return false;
        case 2:  // and starts typing a relay address
          if (text_of(settings, "focus") != "settings-instant-url" || !window_active(kSettings)) return false;
          type_text(kSettings, "wss://rel");
          step = 3;
          return false;
        case 3:  // half typed: a sync run starts
          if (text_of(settings, "url") != "wss://rel") return false;
          sync_run.emplace(program.controller);
          step = 4;
          return false;
        case 4: {  // the run ends on a status of its own
          const auto outcome = sync_run->outcome(*program.controller);
          if (!outcome) return false;
          status_after = *outcome;
          step = 5;
          return false;
        }
        case 5: {  // the window took the refresh (or left the section)
          if (text_of(settings, "tab") == "sync" && text_of(settings, "status") != status_after) return false;
          after_run = settings;
          GtkWidget* item = find_menu_item(find_window(kMain), "Recovery Key…");
          if (!item) return false;
          gtk_menu_item_activate(GTK_MENU_ITEM(item));
          step = 6;
          return false;
        }
        case 6:  // the menu's request moves it
          if (text_of(settings, "tab") != "security") return false;
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.settings-section"), 0) << "stopped at step " << step;
  EXPECT_EQ(text_of(after_run, "tab"), "sync");
  EXPECT_EQ(text_of(after_run, "status"), status_after);
  EXPECT_EQ(text_of(after_run, "url"), "wss://rel");
  EXPECT_EQ(text_of(after_run, "focus"), "settings-instant-url");
}

constexpr const char* kReportSize =
    "window.__TARNIX__.invoke('apptest_size', { width: window.innerWidth, height: window.innerHeight });";

// Asked for less than its minimum, the main window gives its page exactly the
// minimum inner size; the menu bar comes on top of it, and the window manager
// is told the same minimum.
TEST(AppSecondaryWindowsTest, TheMainWindowShrinksToItsMinimumInnerSize) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  json::Value size;
  std::int64_t page_width = 0, page_height = 0, menu_height = -1, window_height = 0;
  long hint_width = 0, hint_height = 0;

  ProgramRun program;
  program.on_test_command = [&](const fw::AppHandle&, const std::string& name, const json::Value& args) {
    if (name == "apptest_size") size = args;
  };
  program.on_ready = [&](const fw::AppHandle& app) {
    resize_window(kMain, 100, 100);
    while_running(app, [&](const fw::AppHandle& live) {
      (void)live->eval("main", kReportSize);
      const auto* width = size.find("width");
      const auto* height = size.find("height");
      if (!width || !height || width->as_i64().value_or(0) > 700) return false;
      page_width = width->as_i64().value_or(0);
      page_height = height->as_i64().value_or(0);
      GtkWidget* main = find_window(kMain);
      GtkWidget* box = gtk_bin_get_child(GTK_BIN(main));
      GList* children = gtk_container_get_children(GTK_CONTAINER(box));
      for (GList* c = children; c; c = c->next)
        if (GTK_IS_MENU_BAR(c->data)) menu_height = gtk_widget_get_allocated_height(GTK_WIDGET(c->data));
      g_list_free(children);
      window_height = gdk_window_get_height(gtk_widget_get_window(main));
      XSizeHints hints{};
      long supplied = 0;
      GdkWindow* gdk = gtk_widget_get_window(main);
      if (XGetWMNormalHints(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), GDK_WINDOW_XID(gdk), &hints,
                            &supplied) &&
          (hints.flags & PMinSize)) {
        hint_width = hints.min_width;
        hint_height = hints.min_height;
      }
      live->exit(0);
      return true;
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.main-minimum"), 0);
  EXPECT_EQ(page_width, 620);
  EXPECT_EQ(page_height, 430);
  ASSERT_GE(menu_height, 0);
  EXPECT_EQ(window_height, 430 + menu_height);
  EXPECT_EQ(hint_width, 620);
  EXPECT_EQ(hint_height, 430 + menu_height);
}

boost::asio::awaitable<void> reveal_recovery(std::shared_ptr<desktop::DialogHost> host,
                                             std::shared_ptr<std::atomic<bool>> ended) {
  std::vector<SecureString> words;
  for (int i = 0; i < 12; ++i) words.emplace_back("abandon");
  co_await host->show_reveal_recovery(std::move(words), std::nullopt, "AB12-CD34");
  *ended = true;
}

TEST(AppSecondaryWindowsTest, TheSecurityDetailsWindowSitsOverTheMainWindowWithoutAMenuBar) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  constexpr std::string_view kTitle = "Current Recovery Key";
  auto ended = std::make_shared<std::atomic<bool>>(false);
  int step = 0;

  ProgramRun program;
  program.on_ready = [&](const fw::AppHandle& app) {
    desktop::spawn_detached(*program.controller, reveal_recovery(program.host, ended));
    step = 1;
    while_running(app, [&](const fw::AppHandle& live) {
      switch (step) {
        case 1:
          if (!window_shown(kTitle)) return false;
          expect_belongs_to_main(find_window(kTitle), "security details");
          save_screen("security-details-over-main.png");
          program.host->cancel_sensitive_display();
          step = 2;
          return false;
        case 2:
          if (!*ended || live->has_window("sensitive")) return false;
          live->exit(0);
          return true;
        default:
          return false;
      }
    });
  };
  ASSERT_EQ(program.run("org.tarnix.apptest.sensitive-window"), 0) << "stopped at step " << step;
  EXPECT_TRUE(*ended);
}

}  // namespace
