#pragma once
// Runs a real GTK application with test pages for one test case.

#include <gtk/gtk.h>
#include <boost/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/api/app.hpp"

namespace tarnix::apptest {

namespace fw = tarnix::framework;

// A context serving tests/app/pages under the application's real policy and grants.
std::shared_ptr<fw::AppContext> test_context(const std::string& identifier);

// Builds and runs the application; a run that has not ended after `limit_seconds`
// ends with status 124. Returns the exit status (or -1 when building failed).
int run_app(fw::AppBuilder builder, std::shared_ptr<const fw::AppContext> context,
            unsigned limit_seconds = 90, fw::RunEventHandler on_run_event = {});

// A window on the test pages that refuses (and records) every other navigation.
fw::WindowConfig test_window(const std::string& label, const std::string& document,
                             std::shared_ptr<std::vector<std::string>> refused = nullptr);

boost::json::value parse(const std::string& json);

bool have_display();

// Lets GDK read the core X events that gdk_test_simulate_key and
// gdk_test_simulate_button send (it otherwise listens to XInput2 only). Call
// before the first application of the process starts.
void read_simulated_input();

// The open window with this title, or null.
GtkWidget* find_window(std::string_view title);

// The window's web view (the framework packs it beside the menu bar), or null.
GtkWidget* find_web_view(GtkWidget* window);

}  // namespace tarnix::apptest
