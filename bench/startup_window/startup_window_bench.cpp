// Start-up of a window: the time from exec to the window mapped and to the
// page's first DOMContentLoaded, for a window of our framework (asset scheme,
// policy, page interface, command road) beside a bare GTK + WebKitGTK window
// loading an empty page, started alternately in the same run.
// Needs a display: ./scripts/with-test-session build/<dir>/bench/startup_window/bench_startup_window
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/timing.hpp"
#include "framework/api/app.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "tests/support/page_folder.hpp"

// The program plays two roles. Started without a mode, it is the parent: it launches itself again
// as "bare" and then as "framework", reads two figures from each child's standard output and
// prints medians and ratios. Started with a mode, it opens one window, fills a Marks from
// callbacks on the main loop, prints it and ends. The parent's clock reading reaches the child
// through the environment, so both sides must use the same steady clock.
extern char** environ;

namespace fw = tarnix::framework;
using Clock = std::chrono::steady_clock;

namespace {

using namespace tarnix::bench;

// The runs of each kind. With five, the shared median() sorts them and takes index 2, so two slow
// starts cannot move the printed figure.
constexpr int kRuns = 5;

// Milliseconds since the parent's clock reading just before exec (the steady
// clock is the same for every process of the machine).
double since_exec_ms() {
  // Without the variable the start counts as 0 and the result is the clock's whole reading, so the
  // figures mean something only in a child started by measure().
  const char* t0 = std::getenv("TARNIX_BENCH_EXEC_NS");
  long long start = t0 ? std::atoll(t0) : 0;
  long long now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  // Nanoseconds to milliseconds: a difference of 250000000 gives 250.0.
  return static_cast<double>(now - start) / 1e6;
}

// Milliseconds since exec; a negative value means the event has not been seen yet, which the
// callbacks test so that only the first occurrence is kept.
struct Marks {
  double mapped = -1;
  double ready = -1;
};

// The handler keeps the bare pointer, so `marks` must outlive the main loop; both callers hold it
// on their own stack until the loop has returned.
void watch_map(GtkWidget* window, Marks* marks) {
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* m = static_cast<Marks*>(data);
                     if (m->mapped < 0) m->mapped = since_exec_ms();
                     // FALSE lets the event go on to the other handlers.
                     return FALSE;
                   }),
                   marks);
}

int run_bare() {
  gtk_init(nullptr, nullptr);
  Marks marks;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  watch_map(window, &marks);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The title changes when the empty page's DOMContentLoaded has run.
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                     const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
                     auto* m = static_cast<Marks*>(data);
                     // The title can also be null or some other text when this signal fires, so
                     // only the value set by the page's script counts.
                     if (title && std::strcmp(title, "ready") == 0 && m->ready < 0) {
                       m->ready = since_exec_ms();
                       gtk_main_quit();
                     }
                   }),
                   &marks);
  webkit_web_view_load_html(view,
                            "<!doctype html><html><head><meta "
                            "charset=\"utf-8\"><script>document.addEventListener('DOMContentLoaded', "
                            "() => { document.title = 'ready'; });</script></head><body></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  std::printf("%.1f %.1f\n", marks.mapped, marks.ready);
  return 0;
}

int run_framework(char* self) {
  Marks marks;
  fw::AppBuilder builder;
  // The page reports itself through the "started" command. The first one is timed and ends the
  // program; any other name is answered with false, as not handled here.
  builder.commands = [&marks](fw::Invocation& call) {
    if (call.name != "started") return false;
    call.responder.json("null");
    if (marks.ready < 0) {
      marks.ready = since_exec_ms();
      call.app->exit(0);
    }
    return true;
  };
  builder.setup = [&marks](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    fw::WindowConfig config;
    config.label = "main";
    config.document = "start.html";
    config.title = "start-up bench";
    config.width = 800;
    config.height = 600;
    auto made = app->create_window(config);
    // The window's GTK widget is looked up among the toplevels by the title given above, so the
    // two strings must stay equal.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
      if (title && std::strcmp(title, "start-up bench") == 0) watch_map(GTK_WIDGET(w->data), &marks);
    }
    // Frees only the list's own nodes; the windows are not owned by it.
    g_list_free(windows);
    return made;
  };
  auto context = tarnix::testing_support::context_with_pages(
      "org.tarnix.bench.startup", std::string(TARNIX_SOURCE_DIR) + "/bench/startup_window/page");
  auto runner = fw::gtk::build_app(std::move(builder), context, {self});
  if (!runner) return 1;
  auto result = (*runner)->run({});
  if (!result || *result != 0) return 1;
  std::printf("%.1f %.1f\n", marks.mapped, marks.ready);
  return 0;
}

// Starts this program in one mode and reads its two figures.
bool measure(const char* self, const char* mode, Marks& out) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, while its standard error stays the parent's, so
  // messages still show.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  long long now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  // `env` will point into this string, so it must live, unchanged, until posix_spawn has returned.
  std::string stamp = "TARNIX_BENCH_EXEC_NS=" + std::to_string(now);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    // An inherited value is left out, so the child finds just the new stamp; 21 is the length of
    // the name with its "=".
    if (std::strncmp(*e, "TARNIX_BENCH_EXEC_NS=", 21) != 0) env.push_back(*e);
  }
  env.push_back(stamp.data());
  env.push_back(nullptr);
  char* args[] = {const_cast<char*>(self), const_cast<char*>(mode), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, self, &actions, nullptr, args, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  // The parent's write end is closed by now, otherwise this loop would never see the end of the
  // output. Reading comes before waitpid so that a child cannot block on a full pipe while the
  // parent waits for it.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  // After a failed spawn there is no child to wait for.
  if (spawned != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The output must begin with the two numbers; other text ahead of them makes the run count as
  // failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(text.c_str(), "%lf %lf", &out.mapped, &out.ready) == 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The modes are handled first, so a child never goes on to start children of its own.
  if (argc > 1 && std::strcmp(argv[1], "bare") == 0) return run_bare();
  if (argc > 1 && std::strcmp(argv[1], "framework") == 0) return run_framework(argv[0]);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_startup_window needs a display: run it with ./scripts/with-test-session\n");
    return 2;
  }
  char self[4096];
  // readlink writes no terminating zero, so one byte is kept free for it.
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self[length] = '\0';
  std::vector<double> bare_mapped, bare_ready, ours_mapped, ours_ready;
  for (int run = 0; run < kRuns; ++run) {
    Marks bare, ours;
    // One failed start ends the whole bench, so the four lists always have the same length.
    if (!measure(self, "bare", bare) || !measure(self, "framework", ours)) {
      std::fprintf(stderr, "a start-up run failed\n");
      return 1;
    }
    bare_mapped.push_back(bare.mapped);
    bare_ready.push_back(bare.ready);
    ours_mapped.push_back(ours.mapped);
    ours_ready.push_back(ours.ready);
  }
  const double bm = median(bare_mapped), br = median(bare_ready);
  const double om = median(ours_mapped), orr = median(ours_ready);
  std::printf("medians of %d runs, from exec:   window mapped   page DOMContentLoaded\n", kRuns);
  std::printf("bare GTK + WebKitGTK window:      %8.0f ms   %8.0f ms\n", bm, br);
  std::printf("our framework window:             %8.0f ms   %8.0f ms\n", om, orr);
  // Each ratio divides medians of the same event: 120 ms against 100 ms prints 1.20x.
  std::printf("ratio ours/bare:                  %8.2fx   %8.2fx   (target <= 1.2x)\n", om / bm, orr / br);
  return 0;
}
