// The settings window in the whole program (self-test vault open, main window
// shown, the real Secret Service and polkit services): from the menu's request to the end of the first frame
// that draws the window's sections, seven times in one run, against the 0.5 s goal. Each open is cut into
// phases: the request to the window mapped, to the page's state request (its document and script loaded), to
// the state answered, to the sections painted. The window is closed between opens. Needs a display:
// ./scripts/with-test-session build/<dir>/bench/settings_window/bench_settings_window
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app/app_context.hpp"
#include "desktop/app/self_test_mode.hpp"
#include "desktop/flows/settings_state.hpp"
#include "desktop/program/program_bindings.hpp"
#include "desktop/shell/command_bodies.hpp"
#include "desktop/shell/desktop_state.hpp"
#include "desktop/shell/setup_app.hpp"
#include "desktop/shell/shell_events.hpp"
#include "framework/api/app.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "platform/linux/service_set.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/runtime.hpp"

namespace fw = tarnix::framework;
namespace desktop = tarnix::desktop;
using Clock = std::chrono::steady_clock;

namespace {

// An odd count gives the median a true middle value. Also the least number of opens main accepts
// as a complete run.
constexpr int kOpens = 7;
constexpr double kGoalMs = 500.0;
// Must equal the real window's title exactly; with another string no handler is attached and the
// mapped and committed times stay -1, though the rounds still go on.
constexpr const char* kSettingsTitle = "Tarnixleaf Settings";

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One open: each phase's end, in ms from the request (-1 until reached).
struct Open {
  double mapped = -1;
  double committed = -1;  // the web view has the document's response
  double state_asked = -1;
  double state_answered = -1;
  double painted = -1;
};

// Watches the settings page from its state request on: once sections are in
// the root, a task after the next frame (that frame's layout and paint done).
constexpr const char* kWatchSections = R"((() => {
  const root = document.getElementById('settings-root');
  const shown = () => root && root.querySelector('section, form, h2') !== null;
  const report = () => requestAnimationFrame(() => setTimeout(() =>
    window.__TARNIX__.invoke('bench_painted', null), 0));
  if (shown()) return report();
  const watch = new MutationObserver(() => { if (shown()) { watch.disconnect(); report(); } });
  watch.observe(root ?? document, { childList: true, subtree: true });
})();)";

// Takes a copy to sort. Seven values give index 3, five give index 2; an even count gives the
// upper of the middle two, and an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs step once, after ms milliseconds on the main loop: returning G_SOURCE_REMOVE drops the
// timer, and GLib then calls the last function, which deletes the heap copy of step. A chain of
// rounds comes from each step's work scheduling the next.
void repeat_later(unsigned ms, std::function<void()> step) {
  auto* job = new std::function<void()>(std::move(step));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Returns a borrowed widget or null. The list's cells belong to the caller and are freed, its
// windows are not; an untitled window gives a null title, which strcmp must not see.
GtkWidget* find_toplevel(const char* title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t && std::strcmp(t, title) == 0) found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

// The web view the framework packs into the window's box.
WebKitWebView* find_view(GtkWidget* window) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  // Without a child container, or a web view inside it, the result is null and request leaves the
  // committed time unset.
  if (!box || !GTK_IS_CONTAINER(box)) return nullptr;
  WebKitWebView* view = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* c = children; c; c = c->next)
    if (WEBKIT_IS_WEB_VIEW(c->data)) view = WEBKIT_WEB_VIEW(c->data);
  g_list_free(children);
  return view;
}

// The main page's rows: watched for from its start-up data request on.
constexpr const char* kWatchRows = R"((() => {
  const rows = () => document.querySelectorAll('[data-notes] [data-index]').length > 0;
  const report = () => requestAnimationFrame(() => setTimeout(() =>
    window.__TARNIX__.invoke('bench_rows', null), 0));
  if (rows()) return report();
  const watch = new MutationObserver(() => { if (rows()) { watch.disconnect(); report(); } });
  watch.observe(document, { childList: true, subtree: true });
})();)";

constexpr int kReloads = 5;

struct Reload {
  double bootstrap_asked = -1;
  double rows = -1;
};

// State of the whole run, moved on by callbacks and timers rather than a loop. The first
// editor_ready leads to request; the page's state request and first paint come back as commands,
// and painted closes the window and schedules the next request. After the last open, reload and
// rows_drawn take turns in the same way until rows_drawn ends the program. Callbacks write to the
// last entry of opens or reloads and measure from the shared t0, so only one round may be under
// way at a time.
struct Bench {
  std::vector<Open> opens;
  std::vector<Reload> reloads;
  Clock::time_point t0;
  bool started = false;
  // Null until the setup callback in main fills it; request and reload use it unchecked.
  std::shared_ptr<desktop::Controller> controller;

  void request(const fw::AppHandle& app) {
    // The entry has to exist before the request, because the callbacks of this round write to
    // opens.back().
    opens.emplace_back();
    t0 = Clock::now();
    desktop::request_settings_section(*controller, "security");
    // The window is made on the window thread by the request; its map is
    // watched as soon as it exists.
    repeat_later(0, [this] {
      if (GtkWidget* window = find_toplevel(kSettingsTitle)) {
        g_signal_connect(window, "map-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                           auto* self = static_cast<Bench*>(data);
                           if (self->opens.back().mapped < 0) self->opens.back().mapped = ms_since(self->t0);
                           return FALSE;
                         }),
                         this);
        // The window may have been mapped before the handler was attached, in which case no
        // map-event would come; the test for a negative value lets whichever comes first count.
        if (gtk_widget_get_mapped(window) && opens.back().mapped < 0) opens.back().mapped = ms_since(t0);
        if (WebKitWebView* view = find_view(window)) {
          g_signal_connect(view, "load-changed",
                           G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                             auto* self = static_cast<Bench*>(data);
                             if (e == WEBKIT_LOAD_COMMITTED && self->opens.back().committed < 0)
                               self->opens.back().committed = ms_since(self->t0);
                           }),
                           this);
        }
      }
    });
    (void)app;
  }

  void reload() {
    reloads.emplace_back();
    t0 = Clock::now();
    controller->services().ui->reload_editor();
  }

  void rows_drawn(const fw::AppHandle& app) {
    reloads.back().rows = ms_since(t0);
    if (static_cast<int>(reloads.size()) >= kReloads) {
      app->exit(0);
      return;
    }
    repeat_later(400, [this] { reload(); });
  }

  void painted(const fw::AppHandle& app) {
    opens.back().painted = ms_since(t0);
    (void)app->window_do("settings", fw::WindowOp::Destroy);
    // The window has just been destroyed, so the next open has to build a new one. After the
    // seventh open the same pause leads into the reloads instead.
    if (static_cast<int>(opens.size()) >= kOpens) {
      // A weak pointer, so that a waiting timer does not keep the app alive; if it is gone, the
      // step does nothing.
      std::weak_ptr<fw::App> weak = app;
      repeat_later(400, [this, weak] {
        if (auto live = weak.lock()) reload();
      });
      return;
    }
    // A pause between opens, as a person takes.
    std::weak_ptr<fw::App> weak = app;
    repeat_later(400, [this, weak] {
      if (auto live = weak.lock()) request(live);
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_settings_window needs a display: run it with ./scripts/with-test-session\n");
    return 2;
  }
  (void)argc;
  auto runtime = tarnix::platform::Runtime::start("bench-settings", 2);
  auto pool = std::make_shared<tarnix::platform::BlockingPool>(2);
  auto bodies = std::shared_ptr<const desktop::CommandBodies>(desktop::make_program_command_bodies());
  // Declared before the builder and the runner, whose callbacks hold references to it, so it
  // outlives them.
  Bench bench;

  fw::AppBuilder builder;
  builder.dialog_plugin = true;
  // Sees the pages' commands before the program does: the two bench_ names are answered here and
  // go no further, the others are timed where needed and passed on.
  builder.commands = [&](fw::Invocation& call) {
    auto app = call.app;
    if (call.name == "bench_painted") {
      // Answered first, because painted destroys the window that sent the command.
      call.responder.json("null");
      bench.painted(app);
      return true;
    }
    if (call.name == "bench_rows") {
      call.responder.json("null");
      bench.rows_drawn(app);
      return true;
    }
    // A request made during start-up is not counted, as reloads is still empty then; the negative
    // test keeps a second ask in one round from being counted.
    if (call.label == "main" && call.name == "bootstrap_editor" && !bench.reloads.empty() &&
        bench.reloads.back().bootstrap_asked < 0) {
      bench.reloads.back().bootstrap_asked = ms_since(bench.t0);
      (void)app->eval("main", kWatchRows);
    }
    if (call.label == "settings" && call.name == "settings_get_state" && !bench.opens.empty() &&
        bench.opens.back().state_asked < 0) {
      bench.opens.back().state_asked = ms_since(bench.t0);
      (void)app->eval("settings", kWatchSections);
      // The reply may come after this function has returned, so the wrapper keeps a copy of the
      // original responder; it notes the time, then passes the reply on unchanged.
      fw::CommandResponder original = call.responder;
      call.responder = fw::CommandResponder([&bench, original](fw::CommandReply reply) {
        if (bench.opens.back().state_answered < 0) bench.opens.back().state_answered = ms_since(bench.t0);
        original.reply(std::move(reply));
      });
    }
    // Worked out before the handler gets the call; started keeps an editor_ready sent by a
    // reloaded page from starting a second chain of opens.
    const bool first_ready = call.name == "editor_ready" && !bench.started;
    const bool taken = desktop::invoke_handler(bodies, call);
    if (first_ready) {
      bench.started = true;
      (void)app->window_do("main", fw::WindowOp::Show);
      (void)app->window_do("main", fw::WindowOp::Focus);
      // The main page settles before the first open.
      std::weak_ptr<fw::App> weak = app;
      repeat_later(1500, [&bench, weak] {
        if (auto live = weak.lock()) bench.request(live);
      });
    }
    return taken;
  };
  auto closing = std::make_shared<std::atomic<bool>>(false);
  builder.window_events = [closing](const fw::AppHandle& app, fw::WindowEvent& event) {
    desktop::on_window_event(closing, app, event);
  };
  desktop::SetupOptions options;
  options.mode = desktop::SelfTestMode::SelfTest;
  options.runtime = runtime;
  options.blocking = pool;
  options.clock = tarnix::platform::system_clock();
  // True only on the thread that is running the default main loop, which is GTK's.
  options.is_window_thread = [] { return g_main_context_is_owner(g_main_context_default()) != 0; };
  // The secret store, local unlock and owner check the program uses outside
  // the self-test mode (Secret Service, polkit), which the window asks.
  options.build_services = [](tarnix::platform::StartMode mode,
                              tarnix::platform::PlatformServiceInputs inputs) {
    auto services = tarnix::platform::build_platform_services(mode, std::move(inputs));
    // Only three services come from this second set; the rest stay those of the mode passed in.
    auto real = tarnix::platform::build_platform_services(tarnix::platform::StartMode::Normal, {});
    services.secret_store = real.secret_store;
    services.local_unlock = real.local_unlock;
    services.owner_authenticator = real.owner_authenticator;
    return services;
  };
  desktop::add_program_parts(options);
  // Has to follow add_program_parts, so that whatever that call put in the hook is cleared and no
  // self-test starts alongside the measured opens.
  options.flow_hooks.start_self_test = nullptr;
  // options is copied here, so a change made to it further down would not reach setup_app.
  builder.setup = [&bench, options](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    if (auto made = desktop::setup_app(options, app); !made) return made;
    bench.controller = app->state<desktop::DesktopState>()->controller;
    return {};
  };
  auto context = desktop::generate_app_context();
  context->identifier = "org.tarnix.bench.settings";
  // Only the program name is passed on, so command-line arguments have no effect.
  auto runner = fw::gtk::build_app(std::move(builder), std::move(context), {argv[0]});
  if (!runner) return 1;
  auto status = (*runner)->run(desktop::handle_run_event);
  runtime->drain();
  runtime->shutdown();
  pool->join();
  if (!status || *status != 0 || static_cast<int>(bench.opens.size()) < kOpens ||
      static_cast<int>(bench.reloads.size()) < kReloads) {
    std::fprintf(stderr, "the run ended after %zu opens and %zu reloads\n", bench.opens.size(),
                 bench.reloads.size());
    return 1;
  }

  std::vector<double> mapped, committed, asked, answered, painted;
  std::printf(
      "settings window, ms from the request:   mapped   committed   state asked   state answered   "
      "painted\n");
  for (std::size_t i = 0; i < bench.opens.size(); ++i) {
    const Open& o = bench.opens[i];
    std::printf("open %zu:                                %7.0f   %9.0f   %11.0f   %14.0f   %7.0f\n", i + 1,
                o.mapped, o.committed, o.state_asked, o.state_answered, o.painted);
    mapped.push_back(o.mapped);
    committed.push_back(o.committed);
    asked.push_back(o.state_asked);
    answered.push_back(o.state_answered);
    painted.push_back(o.painted);
  }
  const double m = median(painted);
  std::printf("median:                                %7.0f   %9.0f   %11.0f   %14.0f   %7.0f\n",
              median(mapped), median(committed), median(asked), median(answered), m);
  // These are differences of medians, so they add up to the median of painted: medians of 40, 120,
  // 200, 230 and 300 print as 40, 80, 80, 30 and 70.
  std::printf(
      "phases (medians): window %.0f ms, web process and document %.0f ms, page script %.0f ms, state %.0f "
      "ms, "
      "render to paint %.0f ms\n",
      median(mapped), median(committed) - median(mapped), median(asked) - median(committed),
      median(answered) - median(asked), m - median(answered));
  // The first open is shown by itself, as the later ones follow earlier opens in the same process.
  // A paint at 300 ms prints 0.60x.
  std::printf("first open / goal: %.2fx, median open / goal: %.2fx   (goal %.0f ms, <= 1.0x)\n",
              bench.opens.front().painted / kGoalMs, m / kGoalMs, kGoalMs);
  std::vector<double> booted, drawn;
  for (const Reload& r : bench.reloads) {
    booted.push_back(r.bootstrap_asked);
    drawn.push_back(r.rows);
  }
  std::printf(
      "main page reloaded (medians of %d): start-up data asked %.0f ms, rows drawn %.0f ms (goal %.0f ms: "
      "%.2fx)\n",
      kReloads, median(booted), median(drawn), kGoalMs, median(drawn) / kGoalMs);
  return 0;
}
