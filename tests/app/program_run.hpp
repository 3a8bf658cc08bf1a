#pragma once
// One run of the whole program as the executable puts it together (command
// bodies of every area, the dialog host, the shell's events) on its real
// pages, in the self-test mode: fixture vault open, data in a fresh folder.
// The main window, hidden in that mode, is shown so real input reaches it.
// Page scripts report to the test through commands named "apptest_…".

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/vault/vault_key.hpp"
#include "desktop/app/self_test_mode.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "framework/api/app.hpp"
#include "platform/base/services.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnix::apptest {

class ProgramRun {
 public:
  // The page's first editor_ready, once the main window is shown and focused.
  std::function<void(const framework::AppHandle&)> on_ready;
  // A command "apptest_…" from a script the test evaluated.
  std::function<void(const framework::AppHandle&, const std::string& name, const json::Value& args)>
      on_test_command;
  // Sees each window event before the program does.
  std::function<void(const framework::WindowEvent&)> on_window_event;
  // Takes a page command before the program does; true when it answered it.
  std::function<bool(framework::Invocation&)> intercept;
  // SelfTest (fixture vault open) or LaunchDraft (no vault, the draft note).
  desktop::SelfTestMode mode = desktop::SelfTestMode::SelfTest;
  // Changes the controller's services before the controller is built.
  std::function<void(desktop::ControllerServices&)> adjust_services;
  // The clipboard service of the run, in place of the self-test mode's none.
  std::shared_ptr<platform::Clipboard> clipboard;

  int run(const std::string& identifier, unsigned limit_seconds = 90);
  ~ProgramRun();

  std::shared_ptr<platform::Runtime> runtime = platform::Runtime::start("app-program", 2);
  std::shared_ptr<platform::BlockingPool> pool = std::make_shared<platform::BlockingPool>(1);
  std::shared_ptr<platform::BlockingPool> media_pool = std::make_shared<platform::BlockingPool>(1);
  std::shared_ptr<desktop::Controller> controller;
  std::shared_ptr<desktop::DialogHost> host;
  std::optional<VaultKey> key;  // the fixture vault's, taken at start
};

// Runs `step` every `interval_ms` on the GTK thread until it returns true.
void repeat_until(std::function<bool()> step, unsigned interval_ms = 200);

// Runs `step` with the app every `interval_ms` on the GTK thread until it
// returns true or the app has gone. Holds no reference to the app between runs.
void while_running(const framework::AppHandle& app, std::function<bool(const framework::AppHandle&)> step,
                   unsigned interval_ms = 200);

// A real key press and release on the window with this title.
bool press_key(std::string_view window_title, guint key, GdkModifierType mods = GdkModifierType(0));

// Types `text` (ASCII) into the window with this title as real key presses.
void type_text(std::string_view window_title, std::string_view text);

// Gives the window the input focus and its web view the keyboard focus.
void focus_window(std::string_view title);

// Picks `file` in the file chooser once it appears and its folder has loaded;
// `on_answer` runs just before the chooser is answered.
void choose_file(const std::filesystem::path& file, std::function<void()> on_answer = {});

// The menu item of the window's menu bar with this label (mnemonics ignored).
GtkWidget* find_menu_item(GtkWidget* window, std::string_view label);

// The open file chooser dialog, or null.
GtkWidget* find_file_chooser();

// Writes a window snapshot to the artifact folder as `name`; calls `done` after.
void save_snapshot(const framework::AppHandle& app, const std::string& label, const std::string& name,
                   std::function<void(bool written)> done);

// Resizes the main window's GTK window (the page area follows).
void resize_window(std::string_view title, int width, int height);

// Snapshots "main" at its current size (960x650 in these runs) as
// "<stem>-960x650.png", resizes the window to 620x430, lets the page settle and
// snapshots it again as "<stem>-620x430.png"; then calls `done` with both results.
void save_snapshots_at_both_sizes(const framework::AppHandle& app, const std::string& stem,
                                  std::function<void(bool wide, bool narrow)> done);

// What a page script reported through a command "apptest_…": members read by
// name, with false, "" or -1 for one that is missing or of another type.
struct PageReport {
  json::Value value;
  bool seen(const char* name) const { return value.find(name) != nullptr; }
  bool flag(const char* name) const;
  std::string text(const char* name) const;
  std::int64_t number(const char* name) const;
};

// A page script that puts the caret at the end of the note being edited.
inline constexpr const char* kCaretToBodyEnd =
    "{ const b = document.querySelector('article'); const r = document.createRange();"
    " r.selectNodeContents(b); r.collapse(false); document.getSelection().removeAllRanges();"
    " document.getSelection().addRange(r); }";

}  // namespace tarnix::apptest
