/*
 * Connects the self-test harness to the program. The set-up hook builds a mock bucket and a fake
 * recorder at once, and a factory that later makes the SelfTest from the data directory, secret
 * store and app it is given. Replies from page scripts come back through the self_test_reply
 * command into the test's reply table, and the report sink ends the process with the status it is
 * handed.
 */
#include "desktop/program/self_test_bindings.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "desktop/self_test/fake_video_recorder.hpp"
#include "desktop/self_test/mock_bucket.hpp"
#include "desktop/self_test/self_test.hpp"
#include "desktop/self_test/smoke_driver.hpp"

namespace tarnix::desktop {

namespace {

// How long the event loop gets to end after the report before the process is
// ended directly (the run may have hung the window thread).
constexpr std::chrono::seconds kExitGrace{5};

ReportSink program_report_sink(std::weak_ptr<framework::App> app) {
  ReportSink sink = console_report_sink();
  sink.end_process = [app = std::move(app)](int status) {
    // The timer thread starts before the app is asked to exit, so the deadline holds even if that
    // request blocks or the app is already gone. It is detached because nothing waits for it: if
    // the process ends within 5 seconds, the thread ends with it; otherwise _exit stops the
    // process without running exit handlers.
    std::thread([status] {
      std::this_thread::sleep_for(kExitGrace);
      ::_exit(status);
    }).detach();
    if (auto handle = app.lock()) handle->exit(status);
  };
  return sink;
}

}  // namespace

std::expected<void, std::string> bind_self_test_commands(CommandBodies& bodies) {
  return bodies.bind("self_test_reply", WindowBody([](CommandCall& call) -> BodyResult {
                       if (const auto& self_test = call.state->self_test) {
                         std::optional<std::string> error;
                         if (auto text = call.args.optional_text("error")) error.emplace(*text);
                         self_test->js_replies->deliver_js_eval_result(
                             call.args.number("id"), call.args.flag("ok"), call.args.take_json("value"),
                             std::move(error));
                       }
                       return null_reply();
                     }));
}

void add_self_test_parts(SetupOptions& options) {
  options.self_test_setup = [](SelfTestMode mode, std::shared_ptr<platform::Clock> clock) {
    auto bucket = std::make_shared<MockBucket>();
    SelfTestSetup setup;
    // The transport and the test's own parts get the same bucket object, so what goes through one
    // is seen by the other.
    setup.transport = bucket;
    setup.recorder = std::make_shared<FakeVideoRecorder>();
    setup.make = [mode, clock, bucket](const std::filesystem::path& data_dir,
                                       const std::shared_ptr<platform::SecretStore>& secrets,
                                       const framework::AppHandle& app) {
      SelfTest::Parts parts;
      parts.data_dir = data_dir;
      parts.js_replies = std::make_shared<JsEvalTable>();
      parts.bucket = bucket;
      // Null when the store is not the in-memory kind.
      parts.secrets = std::dynamic_pointer_cast<platform::MemorySecretStore>(secrets);
      parts.mode = mode;
      parts.clock = clock;
      parts.report = std::make_shared<ReportLatch>(data_dir, program_report_sink(app));
      parts.run_smoke_test = run_notebook_smoke_test;
      auto self_test = std::make_shared<SelfTest>(std::move(parts));
      self_test->app = app;
      return self_test;
    };
    return setup;
  };
  options.flow_hooks.start_self_test = [](const std::shared_ptr<DesktopState>& state) {
    const auto& self_test = state->self_test;
    // The test holds the app only weakly; once the app is gone, the start is given up.
    auto app = self_test->app.lock();
    if (!app) return;
    auto controller = state->controller;
    start_self_test(self_test, app, controller, state->dialogs,
                    [controller](boost::asio::awaitable<void> task) {
                      return controller->spawn_controller_task(std::move(task));
                    });
  };
}

}  // namespace tarnix::desktop
