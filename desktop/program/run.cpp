#include "desktop/program/run.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/util/fatal.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/app/self_test_mode.hpp"
#include "desktop/app/setup.hpp"
#include "desktop/program/media_bindings.hpp"
#include "desktop/program/program_bindings.hpp"
#include "desktop/shell/setup_app.hpp"
#include "desktop/shell/shell_events.hpp"
#include "framework/gtk/gtk_app.hpp"

namespace tarnix::desktop {

namespace fw = tarnix::framework;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
// The exit status when the application context cannot be generated.
constexpr int kContextFailureExitCode = 101;

struct ContextJob {
  std::shared_ptr<fw::AppContext> context;
  bool failed = false;
};

// The context is built on a thread of its own with an 8 MiB stack, joined at once.
std::shared_ptr<fw::AppContext> build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int made = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        auto* job = static_cast<ContextJob*>(data);
        pthread_setname_np(pthread_self(), "tarnix-context");
        try {
          job->context = generate_app_context();
        } catch (...) {
          job->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (made != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::exit(kContextFailureExitCode);
  }
  return job.context;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  const SelfTestMode mode = read_self_test_mode(args);
  auto close_confirmed = std::make_shared<std::atomic<bool>>(false);
  // The app-wide runtime of the controller's tasks and the task commands.
  auto runtime = platform::Runtime::start("tarnix-runtime", 2);
  auto blocking = std::make_shared<platform::BlockingPool>(2);
  auto media_blocking = std::make_shared<platform::BlockingPool>(2);
  std::shared_ptr<platform::Clock> clock = platform::system_clock();
  const auto window_thread = std::this_thread::get_id();

  fw::AppBuilder builder;
  if (mode == SelfTestMode::Normal) {
    builder.single_instance = true;
    builder.on_second_instance = [](const fw::AppHandle& app, std::vector<std::string>, std::string) {
      on_second_instance(app);
    };
  }
  builder.dialog_plugin = true;
  builder.opener_plugin = true;
  // A command without a body is answered "not found" by the framework.
  builder.commands = [bodies = std::shared_ptr<const CommandBodies>(make_program_command_bodies())](
                         fw::Invocation& call) { return invoke_handler(bodies, call); };
  SetupOptions options;
  options.mode = mode;
  options.runtime = runtime;
  options.blocking = blocking;
  options.media_blocking = media_blocking;
  options.clock = clock;
  options.is_window_thread = [window_thread] { return std::this_thread::get_id() == window_thread; };
  add_program_parts(options);
  // Stored videos, served through the loopback media road.
  install_media_handler(builder, options);
  builder.setup = [options](const fw::AppHandle& app) { return setup_app(options, app); };
  builder.window_events = [close_confirmed](const fw::AppHandle& app, fw::WindowEvent& event) {
    on_window_event(close_confirmed, app, event);
  };

  auto context = build_context_on_thread();
  auto runner = fw::gtk::build_app(std::move(builder), std::move(context), args);
  if (!runner) fatal("error while building Tarnixleaf: " + runner.error().message);
  auto result = (*runner)->run(handle_run_event);
  // Tasks still running end on their own (the exit steps ended their waits).
  runtime->drain();
  runtime->shutdown();
  blocking->join();
  media_blocking->join();
  if (!result) {
    std::fprintf(stderr, "Failed to setup app: %s\n", result.error().message.c_str());
    return 1;
  }
  return *result;
}

int program_entry(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // A "--self-test…" run reports on the console; on Linux standard output is
  // already wherever the parent sent it, so there is nothing to attach.
  (void)wants_console(args);
  return run(args);
}

}  // namespace tarnix::desktop
