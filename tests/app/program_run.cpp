/*
 * Runs the whole program inside a test and drives its GTK windows from the main loop. The run
 * hands the page's apptest_ commands to the test, passes the others to the program's own handlers,
 * and calls on_ready after the first editor_ready. Setup stores the controller, dialog host and
 * vault key on the object for the test's callbacks. The helpers wait with timers instead of
 * blocking, nearly all through repeat_until, so a test's steps are chained as callbacks that
 * return to the loop between tries.
 */
#include "tests/app/program_run.hpp"

#include <gdk/gdk.h>
#include <gdk/gdktestutils.h>
#include <glib.h>

#include <atomic>
#include <fstream>

#include "core/json/reader.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/program/media_bindings.hpp"
#include "desktop/program/program_bindings.hpp"
#include "desktop/shell/desktop_state.hpp"
#include "desktop/shell/setup_app.hpp"
#include "desktop/shell/shell_events.hpp"
#include "platform/linux/service_set.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/app/harness.hpp"

namespace tarnix::apptest {

namespace fw = tarnix::framework;

// Blocks until the app exits or run_app ends it, and returns its status. The callbacks hold this
// object by pointer, so it must outlive the call.
int ProgramRun::run(const std::string& identifier, unsigned limit_seconds) {
  read_simulated_input();
  auto bodies = std::shared_ptr<const desktop::CommandBodies>(desktop::make_program_command_bodies());
  auto ready_seen = std::make_shared<bool>(false);
  fw::AppBuilder builder;
  builder.dialog_plugin = true;
  builder.commands = [this, bodies, ready_seen](fw::Invocation& call) {
    // These commands are answered before the test sees them, so the page does not wait for the
    // test's work. They never reach intercept, and arguments that do not parse are answered but
    // not passed on.
    if (call.name.starts_with("apptest_")) {
      auto args = json::parse_value(call.args);
      call.responder.json("null");
      if (args && on_test_command) on_test_command(call.app, call.name, *args);
      return true;
    }
    if (intercept && intercept(call)) return true;
    // A page reload sends editor_ready again, and the shared flag keeps on_ready to one call. If
    // intercept takes the command, the flag stays unset and a later editor_ready counts as the
    // first.
    const bool first_ready = call.name == "editor_ready" && !*ready_seen;
    if (first_ready) *ready_seen = true;
    auto app = call.app;
    const bool taken = desktop::invoke_handler(bodies, call);
    if (first_ready && on_ready) {
      // Shown and focused first: the self-test mode keeps the window hidden.
      (void)app->window_do("main", fw::WindowOp::Show);
      (void)app->window_do("main", fw::WindowOp::Focus);
      // A weak handle keeps the waiting timer from holding the app alive; once the app is gone,
      // the timer stops.
      std::weak_ptr<fw::App> weak = app;
      int waited = 0;
      repeat_until([this, weak, waited]() mutable {
        auto live = weak.lock();
        if (!live) return true;
        GtkWidget* window = find_window("Tarnixleaf");
        const bool shown = window && gtk_widget_get_mapped(window);
        // While the window is not mapped, 49 ticks return false and the 50th goes on anyway, so
        // the wait has an end.
        if (!shown && ++waited < 50) return false;
        if (GtkWidget* view = find_web_view(window)) gtk_widget_grab_focus(view);
        on_ready(live);
        return true;
      });
    }
    return taken;
  };
  auto closing = std::make_shared<std::atomic<bool>>(false);
  builder.window_events = [this, closing](const fw::AppHandle& app, fw::WindowEvent& event) {
    // The test sees the event before the program's own handler acts on it.
    if (on_window_event) on_window_event(event);
    desktop::on_window_event(closing, app, event);
  };
  desktop::SetupOptions options;
  options.mode = mode;
  options.runtime = runtime;
  options.blocking = pool;
  options.media_blocking = media_pool;
  options.clock = platform::system_clock();
  // The default context is owned by the thread that is running the main loop, so this is true on
  // that thread alone.
  options.is_window_thread = [] { return g_main_context_is_owner(g_main_context_default()) != 0; };
  if (clipboard) {
    // The normal services are built first and just the clipboard is swapped, so the rest of the
    // set stays as the program makes it.
    options.build_services = [clip = clipboard](platform::StartMode mode,
                                                platform::PlatformServiceInputs inputs) {
      auto services = platform::build_platform_services(mode, std::move(inputs));
      services.clipboard = clip;
      return services;
    };
  }
  options.adjust_services = adjust_services;
  desktop::add_program_parts(options);
  desktop::install_media_handler(builder, options);
  // The fixture vault of the self-test mode without the self-test run itself.
  options.flow_hooks.start_self_test = nullptr;
  // The options are copied into this closure, so changes to them have to be made above. A failed
  // setup returns before controller is set, and the destructor then has no folder to remove.
  builder.setup = [this, options](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    if (auto made = desktop::setup_app(options, app); !made) return made;
    auto state = app->state<desktop::DesktopState>();
    controller = state->controller;
    // The cast leaves host null when the dialogs are of another type.
    host = std::dynamic_pointer_cast<desktop::DialogHost>(state->dialogs);
    key = controller->copy_vault_key();  // none in the launch-draft mode
    return {};
  };
  auto context = desktop::generate_app_context();
  context->identifier = identifier;
  const int status = run_app(std::move(builder), context, limit_seconds, desktop::handle_run_event);
  // The main loop has ended by now. The runtime is drained and then shut down before the status is
  // returned, so the test's assertions run after both.
  runtime->drain();
  runtime->shutdown();
  return status;
}

// The data folder lasts as long as this object, so a test can still read the vault file after run
// returns.
ProgramRun::~ProgramRun() {
  if (controller) std::filesystem::remove_all(controller->services().data_dir);
}

// Calls step on the main loop until it returns true, the first time after one interval and not at
// once. The timer owns the heap copy of step and deletes it when the timer is removed. Whatever
// step captures by reference must live until then.
void repeat_until(std::function<bool()> step, unsigned interval_ms) {
  auto* job = new std::function<bool()>(std::move(step));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, interval_ms,
      +[](gpointer data) -> gboolean {
        return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      job, +[](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

// Ends when step returns true or the app is gone. The app is held strongly just for the length of
// each call.
void while_running(const fw::AppHandle& app, std::function<bool(const fw::AppHandle&)> step,
                   unsigned interval_ms) {
  std::weak_ptr<fw::App> weak = app;
  repeat_until(
      [weak, step = std::move(step)] {
        auto live = weak.lock();
        return !live || step(live);
      },
      interval_ms);
}

// Returns false if the window is missing or has no GDK window yet. The release is sent only if the
// press went through, and -1, -1 leaves the pointer where it is.
bool press_key(std::string_view window_title, guint key, GdkModifierType mods) {
  GtkWidget* window = find_window(window_title);
  GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
  if (!gdk_window) return false;
  return gdk_test_simulate_key(gdk_window, -1, -1, key, mods, GDK_KEY_PRESS) &&
         gdk_test_simulate_key(gdk_window, -1, -1, key, mods, GDK_KEY_RELEASE);
}

namespace {

// Turns "_Save _As" into "Save As". Every underscore goes, so a label to search for must be given
// without any; a null label gives an empty text.
std::string without_mnemonics(const char* label) {
  std::string text;
  for (const char* c = label; c && *c; ++c)
    if (*c != '_') text.push_back(*c);
  return text;
}

// Searches depth first and stops at the first match. An item's own label is compared before its
// submenu is entered, so a menu's title can be found too. The widget still belongs to its menu;
// only the list cells are freed.
GtkWidget* find_in_menu_shell(GtkWidget* shell, std::string_view label) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* c = children; c && !found; c = c->next) {
    if (!GTK_IS_MENU_ITEM(c->data)) continue;
    auto* item = GTK_MENU_ITEM(c->data);
    if (without_mnemonics(gtk_menu_item_get_label(item)) == label) {
      found = GTK_WIDGET(item);
    } else if (GtkWidget* sub = gtk_menu_item_get_submenu(item)) {
      found = find_in_menu_shell(sub, label);
    }
  }
  g_list_free(children);
  return found;
}

}  // namespace

// Looks only at menu bars placed directly in the window's child container, and returns null if
// there is no such container.
GtkWidget* find_menu_item(GtkWidget* window, std::string_view label) {
  GtkWidget* box = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  if (!box || !GTK_IS_CONTAINER(box)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* c = children; c && !found; c = c->next)
    if (GTK_IS_MENU_BAR(c->data)) found = find_in_menu_shell(GTK_WIDGET(c->data), label);
  g_list_free(children);
  return found;
}

// Each byte becomes one key, so the text should be ASCII: a two-byte UTF-8 letter would arrive as
// two wrong keys.
void type_text(std::string_view window_title, std::string_view text) {
  for (char c : text) press_key(window_title, gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
}

void focus_window(std::string_view title) {
  GtkWidget* window = find_window(title);
  if (!window) return;
  gtk_window_present(GTK_WINDOW(window));
  gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
  // Focus on the window is not enough: the web view needs it as well for keys to reach the page.
  if (GtkWidget* view = find_web_view(window)) gtk_widget_grab_focus(view);
}

// Returns at once and may be called before the chooser is open. Each tick sets the file again
// until the chooser reports that same path, and only then accepts.
void choose_file(const std::filesystem::path& file, std::function<void()> on_answer) {
  repeat_until([file, on_answer = std::move(on_answer)] {
    GtkWidget* chooser = find_file_chooser();
    if (!chooser) return false;
    // The chooser selects a file once its folder has loaded.
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), file.c_str());
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool ready = chosen && file == chosen;
    g_free(chosen);
    if (!ready) return false;
    // Runs before the response, while the chooser is still open.
    if (on_answer) on_answer();
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return true;
  });
}

GtkWidget* find_file_chooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  // Hidden choosers are passed over, and the last visible one in the list wins.
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_WIDGET(w->data);
  g_list_free(windows);
  return found;
}

// Calls done on failure too: it gets true only if a non-empty image came back and the stream is
// still good after the write.
void save_snapshot(const fw::AppHandle& app, const std::string& label, const std::string& name,
                   std::function<void(bool)> done) {
  app->snapshot(label, [name, done = std::move(done)](std::optional<fw::Bytes> png) {
    bool written = false;
    if (png && !png->empty()) {
      std::filesystem::create_directories(TARNIX_ARTIFACT_DIR);
      std::ofstream out(std::string(TARNIX_ARTIFACT_DIR) + "/" + name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
      written = static_cast<bool>(out);
    }
    done(written);
  });
}

void resize_window(std::string_view title, int width, int height) {
  if (GtkWidget* window = find_window(title)) gtk_window_resize(GTK_WINDOW(window), width, height);
}

// The first picture is taken at the window's current size, so the window must still have its
// default size for the file name to be right. It is left at 620 x 430 afterwards.
void save_snapshots_at_both_sizes(const fw::AppHandle& app, const std::string& stem,
                                  std::function<void(bool, bool)> done) {
  save_snapshot(app, "main", stem + "-960x650.png", [app, stem, done = std::move(done)](bool wide) mutable {
    resize_window("Tarnixleaf", 620, 430);
    // A few ticks for the resize to reach the page's layout before the second snapshot.
    auto ticks = std::make_shared<int>(0);
    repeat_until([app, stem, wide, ticks, done = std::move(done)]() mutable {
      // Three ticks pass and the fourth takes the picture. Moving done out is fine there, because
      // returning true means this step is not called again.
      if (++*ticks < 4) return false;
      save_snapshot(app, "main", stem + "-620x430.png",
                    [wide, done = std::move(done)](bool narrow) { done(wide, narrow); });
      return true;
    });
  });
}

bool PageReport::flag(const char* name) const {
  const auto* m = value.find(name);
  return m && m->as_bool().value_or(false);
}

std::string PageReport::text(const char* name) const {
  const auto* m = value.find(name);
  return m ? std::string(m->as_string().value_or("")) : std::string();
}

// A missing or non-integer value gives -1, which cannot be told from a reported -1.
std::int64_t PageReport::number(const char* name) const {
  const auto* m = value.find(name);
  return m ? m->as_i64().value_or(-1) : -1;
}

}  // namespace tarnix::apptest
