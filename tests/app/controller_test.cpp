// The controller and its editor bridge in a real window: events reach only the
// main page, an editor call is answered by the page, and a worker publishing
// the menu state in a loop while the window thread publishes from editor_ready
// never hangs.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/json/reader.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/editor_bridge/editor_bridge.hpp"
#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
using namespace tarnix;
using namespace tarnix::desktop;
using namespace tarnix::apptest;

namespace {

// Two windows load the same page and each reports the events it gets. Once both are ready, a
// worker thread publishes the menu state 200 times and a coroutine asks the editor a question,
// while the pages' editor_ready calls publish from the window thread. A deadlock shows up as a run
// that does not end with status 0.
TEST(AppControllerTest, EventsReachTheMainPageAndMenuPublishingNeverHangs) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  auto runtime = platform::Runtime::start("app-ctl", 2);
  auto pool = std::make_shared<platform::BlockingPool>(1);
  auto table = std::make_shared<RpcReplyTable>();
  std::shared_ptr<EditorBridge> bridge;
  std::shared_ptr<Controller> controller;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> received;  // (window, event)
  std::atomic<int> ready_windows{0};
  std::atomic<bool> worker_done{false};
  std::atomic<bool> loop_done{false};
  // Has three states: -1 while the editor has not answered, then 0 for no or 1 for yes.
  std::atomic<int> can_reload{-1};
  std::thread worker;

  // Called after each event that could be the last one missing, from the window thread, the worker
  // and the coroutine. Each caller stores its own result first, so whichever comes last sees
  // everything in place and ends the app.
  auto maybe_finish = [&](const fw::AppHandle& app) {
    if (!worker_done || !loop_done || can_reload < 0) return;
    std::lock_guard guard(mutex);
    bool status_seen = false;
    for (const auto& [label, event] : received) status_seen |= label == "main" && event == "tarnix://status";
    if (status_seen) app->exit(0);
  };

  fw::AppBuilder builder;
  builder.commands = [&](fw::Invocation& call) {
    if (call.name == "got") {
      auto args = json::parse_value(call.args);
      {
        // The block gives the mutex back before maybe_finish, which locks the same non-recursive
        // mutex and would otherwise deadlock.
        std::lock_guard guard(mutex);
        received.emplace_back(call.label, std::string(*args->find("event")->as_string()));
      }
      call.responder.json("null");
      maybe_finish(call.app);
      return true;
    }
    if (call.name == "editor_rpc_reply") {
      auto args = json::parse_value(call.args);
      // Hands the page's answer to the call waiting under this id. The bridge was built on the
      // same table, which is how ask_editor_can_reload gets its result.
      table->resolve_rpc_reply(*args->find("id")->as_u64(), *args->find("result"));
      call.responder.json("null");
      return true;
    }
    if (call.name == "editor_ready") {
      // On the window thread, as the shell's command does.
      publish_ui_state(*controller);
      call.responder.json("null");
      return true;
    }
    if (call.name == "ready_loop_done") {
      loop_done = true;
      call.responder.json("null");
      maybe_finish(call.app);
      return true;
    }
    if (call.name != "ready") return false;
    call.responder.json("null");
    // The first window only counts. Work starts with the second, so that the settings page is
    // already there to report an event sent to it by mistake.
    if (++ready_windows < 2) return true;
    // Both pages listen: publish from a worker thread in a loop, switching
    // between the main and the decoy menu now and then.
    auto app = call.app;
    // The app handle is copied because the invocation ends before the thread does. The rest is
    // captured by reference, which holds because the thread is joined before those locals go.
    worker = std::thread([&, app] {
      for (int i = 0; i < 200; ++i) {
        // Switches at i = 0, 25, 50 and so on up to 175: eight times, so the flag ends where it
        // began. The state lock ends with this block and is not held during the publish.
        if (i % 25 == 0) {
          auto state = controller->state().lock();
          state->decoy_active = !state->decoy_active;
        }
        publish_ui_state(*controller);
      }
      controller->set_status("Saved locally");
      worker_done = true;
      maybe_finish(app);
    });
    // The lambda captures nothing, because the lambda object is gone after this statement while
    // the coroutine runs on. Parameters live in the coroutine's frame; the two taken by reference
    // name locals of the test that outlast the run.
    runtime->spawn([](std::shared_ptr<EditorBridge> bridge, std::atomic<int>& answer, fw::AppHandle app,
                      decltype(maybe_finish)& finish) -> boost::asio::awaitable<void> {
      bool yes = co_await bridge->ask_editor_can_reload();
      answer = yes ? 1 : 0;
      finish(app);
    }(bridge, can_reload, app, maybe_finish));
    return true;
  };
  builder.setup = [&](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    // Lets the bridge tell whether the calling thread is the one that currently owns GLib's
    // default main context.
    bridge = std::make_shared<EditorBridge>(app, table, platform::system_clock(), [] {
      return g_main_context_is_owner(g_main_context_default()) != 0;
    });
    ControllerServices services;
    services.ui = bridge;
    services.runtime = runtime;
    services.blocking = pool;
    services.clock = platform::system_clock();
    services.data_dir = std::filesystem::temp_directory_path();
    controller = new_controller(services, false);
    {
      auto state = controller->state().lock();
      state->vault = NotebookVault{};
      state->vault_key = VaultKey{};
    }
    auto menu = build_app_menu(*app, false, compute_menu_state(*controller), false);
    if (!menu) return std::unexpected(menu.error());
    // Copied before the next line moves the whole menu into the bridge; the app needs the bar as
    // well.
    fw::MenuBar bar = menu->bar;
    bridge->install_app_menu(false, std::move(*menu));
    if (auto set = app->set_menu(std::move(bar)); !set) return set;
    if (auto made = app->create_window(test_window("main", "controller.html")); !made) return made;
    return app->create_window(test_window("settings", "controller.html"));
  };
  int status = run_app(std::move(builder), test_context("org.tarnix.apptest.controller"));
  // Has to come before the assertion: ASSERT_EQ returns on failure, and destroying a thread that
  // is still joinable ends the process.
  if (worker.joinable()) worker.join();
  runtime->shutdown();
  ASSERT_EQ(status, 0) << "publishing the menu state hung, or an event never arrived";
  EXPECT_EQ(can_reload.load(), 1);
  std::lock_guard guard(mutex);
  for (const auto& [label, event] : received) EXPECT_EQ(label, "main") << event << " reached " << label;
}

}  // namespace
