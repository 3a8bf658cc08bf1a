// The shell in a real window: closing "main" writes the page's unsaved typing
// before the window goes, locking reloads the page into launch-draft mode,
// quitting runs the exit steps, and a second window cannot answer an editor call.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/json/reader.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/shell/lock_flow.hpp"
#include "desktop/shell/setup_app.hpp"
#include "desktop/shell/shell_events.hpp"
#include "desktop/shell/shell_tasks.hpp"
#include "tests/app/harness.hpp"
#include "tests/support/page_folder.hpp"
#include "tests/support/quiet_dialog_port.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::desktop;
using namespace tarnix::apptest;

namespace {

// Stands in for the dialog port and counts the requests to close the settings window, so the quit
// test can see that the exit steps got this far. The atomic counter can be raised on one thread
// and read on another without a lock.
class CountingPort final : public tarnix::testing::QuietDialogPort {
 public:
  std::atomic<int> settings_closed{0};
  void close_settings_window() override { ++settings_closed; }
  void cancel_sensitive_display() override {}
};

// One run of the real shell on the test page, in the self-test mode (fixture
// vault open, data in a fresh temporary folder).
class ShellRun {
 public:
  // Receives the page commands whose names start with "shell_test_". Set it before run() when the
  // page sends such commands, because calling an empty std::function throws. A command whose
  // arguments are not valid JSON is answered but not passed on.
  std::function<void(const fw::AppHandle&, const std::string& label, const json::Value& args)>
      on_test_command;
  // Optional. Runs as the last part of a successful setup, when `controller` and `key` are already
  // set.
  std::function<void(const fw::AppHandle&)> after_setup;

  // Wires the hooks and the program's own handlers into one app, blocks until its event loop ends
  // and returns the loop's status. The runtime is shut down on the way out, so a ShellRun serves
  // for a single run.
  int run(const std::string& identifier) {
    auto bodies = std::shared_ptr<const CommandBodies>(make_command_bodies());
    fw::AppBuilder builder;
    builder.commands = [this, bodies](fw::Invocation& call) {
      if (call.name.starts_with("shell_test_")) {
        auto args = json::parse_value(call.args);
        // Answered before the hook runs: the hook may close the window or end the loop, and the
        // page's call would then have no reply.
        call.responder.json("null");
        if (args) on_test_command(call.app, call.name, *args);
        return true;
      }
      return invoke_handler(bodies, call);
    };
    // `confirmed` is shared with the shell's handler, so a test can tell afterwards whether
    // closing went through a close request (true) or the loop was ended directly (false).
    builder.window_events = [this](const fw::AppHandle& app, fw::WindowEvent& event) {
      on_window_event(confirmed, app, event);
    };
    builder.setup = [this](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
      SetupOptions options;
      options.mode = SelfTestMode::SelfTest;
      options.runtime = runtime;
      options.blocking = pool;
      options.clock = platform::system_clock();
      // The window thread is whichever thread owns GLib's default main context, asked anew at each
      // call.
      options.is_window_thread = [] { return g_main_context_is_owner(g_main_context_default()) != 0; };
      options.make_dialog_host = [this](const fw::AppHandle&, std::shared_ptr<tarnix::platform::Clipboard>) {
        DialogHostBinding binding;
        binding.port = port;
        binding.hooks.cancel_all_dialogs = [this] { ++dialogs_cancelled; };
        return binding;
      };
      // A failed setup returns here, so `controller` stays null and the destructor has no folder
      // to remove.
      if (auto made = setup_app(options, app); !made) return made;
      controller = app->state<DesktopState>()->controller;
      // The tests read the vault file after the exit steps: the run's folder
      // is removed by ~ShellRun instead.
      app->state<DesktopState>()->self_test_folder.clear();
      // Copied while the vault is open. After a lock the controller gives out no key, yet the
      // tests still need one to read the vault file.
      key = controller->copy_vault_key();
      if (after_setup) after_setup(app);
      return {};
    };
    auto context = testing_support::context_with_pages(
        identifier, std::string(TARNIX_SOURCE_DIR) + "/tests/app/pages/shell");
    const int status = apptest::run_app(std::move(builder), context, 90, handle_run_event);
    // Drained before the shutdown, so that work still under way can end before a test reads the
    // vault file.
    runtime->drain();
    runtime->shutdown();
    return status;
  }

  // The data folder goes with this object, so a test must read its files while the ShellRun is
  // alive.
  ~ShellRun() {
    if (controller) std::filesystem::remove_all(controller->services().data_dir);
  }

  std::shared_ptr<platform::Runtime> runtime = platform::Runtime::start("app-shell", 2);
  std::shared_ptr<platform::BlockingPool> pool = std::make_shared<platform::BlockingPool>(1);
  std::shared_ptr<std::atomic<bool>> confirmed = std::make_shared<std::atomic<bool>>(false);
  // Held here as well as by the app, so the counts can be read after the app is gone.
  std::shared_ptr<CountingPort> port = std::make_shared<CountingPort>();
  std::atomic<int> dialogs_cancelled{0};
  std::shared_ptr<Controller> controller;
  std::optional<VaultKey> key;
};

// A missing or non-boolean flag gives nullopt, so a page that does not send it cannot pass for one
// that sent false.
std::optional<bool> launch_draft_of(const json::Value& args) {
  if (const auto* flag = args.find("launchDraft")) return flag->as_bool();
  return std::nullopt;
}

TEST(AppShellTest, ClosingMainWritesTheUnsavedTypingFirst) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  ShellRun shell;
  shell.on_test_command = [](const fw::AppHandle& app, const std::string&, const json::Value& args) {
    EXPECT_EQ(launch_draft_of(args), std::optional<bool>(false));
    // The user closes the window: a close request, not a destroy.
    (void)app->window_do("main", fw::WindowOp::Close);
  };
  ASSERT_EQ(shell.run("org.tarnix.apptest.shell-close"), 0) << "the main window never went";
  EXPECT_TRUE(shell.confirmed->load());
  ASSERT_TRUE(shell.key);
  // Read back from the disk with the saved key, not from the controller's memory: this is what
  // proves the write took place.
  auto stored = tarnix::desktop::testing::read_file_state(
      vault_file_path(shell.controller->services().data_dir, false), *shell.key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(tarnix::desktop::testing::titles(*stored), std::vector<std::string>{"Typed in the page"});
}

TEST(AppShellTest, LockReloadsThePageIntoLaunchDraftMode) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  ShellRun shell;
  // One entry for each start of the page: false with the vault open, then true after the lock has
  // reloaded it.
  std::vector<std::optional<bool>> starts;
  shell.on_test_command = [&](const fw::AppHandle& app, const std::string&, const json::Value& args) {
    starts.push_back(launch_draft_of(args));
    if (starts.size() == 1) {
      // The hook is a plain callback and cannot co_await, so the lock runs detached. The
      // controller is passed as a parameter because the coroutine frame keeps its own copy of it;
      // a capture would die with the temporary lambda.
      spawn_detached(*shell.controller,
                     [](std::shared_ptr<Controller> controller) -> boost::asio::awaitable<void> {
                       (void)co_await run_lock_vault(controller, {});
                     }(shell.controller));
    } else {
      app->exit(0);
    }
  };
  ASSERT_EQ(shell.run("org.tarnix.apptest.shell-lock"), 0) << "the page never started again";
  EXPECT_EQ(starts, (std::vector<std::optional<bool>>{false, true}));
  // The lock must leave neither the open document nor its key in the controller.
  EXPECT_FALSE(shell.controller->current_vault_document());
  EXPECT_FALSE(shell.controller->copy_vault_key());
  // The typing was saved before the lock.
  auto stored = tarnix::desktop::testing::read_file_state(
      vault_file_path(shell.controller->services().data_dir, false), *shell.key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(tarnix::desktop::testing::titles(*stored), std::vector<std::string>{"Typed in the page"});
}

TEST(AppShellTest, QuittingRunsTheExitSteps) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  ShellRun shell;
  // What the predefined quit item of the menu does: end the event loop.
  shell.on_test_command = [](const fw::AppHandle& app, const std::string&, const json::Value&) {
    app->exit(0);
  };
  ASSERT_EQ(shell.run("org.tarnix.apptest.shell-exit"), 0);
  EXPECT_FALSE(shell.confirmed->load());  // no close request reached "main"
  // At least one, because the exit steps may ask more than once without harm.
  EXPECT_GE(shell.dialogs_cancelled.load(), 1);
  EXPECT_GE(shell.port->settings_closed.load(), 1);
}

TEST(AppShellTest, ASecondWindowCannotAnswerEditorCalls) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  ShellRun shell;
  std::string refused;
  shell.after_setup = [](const fw::AppHandle& app) {
    fw::WindowConfig config = test_window("settings", "second.html");
    (void)app->create_window(config);
  };
  shell.on_test_command = [&](const fw::AppHandle& app, const std::string& name, const json::Value& args) {
    // Other test commands of the pages are ignored, so the loop ends on the reported refusal and
    // not on an ordinary page start.
    if (name != "shell_test_refused") return;
    refused = std::string(args.find("error")->as_string().value_or(""));
    app->exit(0);
  };
  ASSERT_EQ(shell.run("org.tarnix.apptest.shell-second"), 0);
  EXPECT_EQ(refused, "Unauthorized window.");
}

}  // namespace
