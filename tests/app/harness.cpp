/*
 * Wraps the framework's GTK application for tests: it supplies a context and windows for the test
 * pages, runs the event loop under a time limit, and finds the resulting widgets again. The widget
 * lookups walk live GTK objects and return borrowed pointers, so they belong on the GTK thread
 * while the window is open.
 */
#include "tests/app/harness.hpp"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/app/app_context.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "tests/support/page_folder.hpp"

namespace tarnix::apptest {

std::shared_ptr<fw::AppContext> test_context(const std::string& identifier) {
  return testing_support::context_with_pages(identifier, std::string(TARNIX_SOURCE_DIR) + "/tests/app/pages");
}

int run_app(fw::AppBuilder builder, std::shared_ptr<const fw::AppContext> context, unsigned limit_seconds,
            fw::RunEventHandler on_run_event) {
  // The caller's setup is kept and called from the wrapper, after the timer is armed.
  auto setup = builder.setup;
  builder.setup = [setup, limit_seconds](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    // The timer holds only a weak pointer, so it does not keep a finished application alive. The
    // last argument of the call frees it when GLib drops the source, whether or not the timer
    // fired.
    auto* weak = new std::weak_ptr<fw::App>(app);
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, limit_seconds,
        +[](gpointer data) -> gboolean {
          if (auto app = static_cast<std::weak_ptr<fw::App>*>(data)->lock()) app->exit(124);
          return G_SOURCE_REMOVE;
        },
        weak, +[](gpointer data) { delete static_cast<std::weak_ptr<fw::App>*>(data); });
    return setup ? setup(app) : std::expected<void, fw::Error>{};
  };
  auto runner = fw::gtk::build_app(std::move(builder), std::move(context), {"tarnix-app-test"});
  if (!runner) return -1;
  auto result = (*runner)->run(std::move(on_run_event));
  // A run that ends in an error gives -1 too, the same as a failed build.
  return result ? *result : -1;
}

fw::WindowConfig test_window(const std::string& label, const std::string& document,
                             std::shared_ptr<std::vector<std::string>> refused) {
  fw::WindowConfig config;
  config.label = label;
  config.document = document;
  config.title = "test " + label;
  config.width = 480;
  config.height = 320;
  config.navigation_guard = [refused](const std::string& url) {
    // The slash after the host is part of the match: without it, a longer host name beginning with
    // "localhost" would pass.
    bool ok = url.starts_with("tarnixleaf://localhost/");
    if (!ok && refused) refused->push_back(url);
    return ok;
  };
  return config;
}

// Malformed text gives a JSON null instead of an exception here; a caller that then asks for a
// member gets the exception.
boost::json::value parse(const std::string& json) {
  boost::system::error_code ec;
  auto value = boost::json::parse(json, ec);
  return ec ? boost::json::value() : value;
}

bool have_display() {
  return std::getenv("DISPLAY") != nullptr;
}

void read_simulated_input() {
  g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
}

GtkWidget* find_window(std::string_view title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    // Titles may be null, and if several windows share one the last in the list wins.
    if (t && title == t) found = GTK_WIDGET(w->data);
  }
  // Only the list is freed; the windows in it belong to GTK.
  g_list_free(windows);
  return found;
}

GtkWidget* find_web_view(GtkWidget* window) {
  GtkWidget* box = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  if (!box || !GTK_IS_CONTAINER(box)) return nullptr;
  GtkWidget* view = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* c = children; c; c = c->next) {
    // The web view is recognised as the child that is not a menu bar, so another widget packed
    // after it would be returned instead.
    if (!GTK_IS_MENU_BAR(c->data)) view = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  return view;
}

}  // namespace tarnix::apptest
