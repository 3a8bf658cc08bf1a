#pragma once
// One self-test run: its context, how it starts when the editor page reports
// ready, the time limit and the launch-draft passes.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/guarded.hpp"
#include "desktop/app/self_test_mode.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/self_test/js_eval.hpp"
#include "desktop/self_test/report_latch.hpp"
#include "framework/api/app.hpp"
#include "platform/base/memory_doubles.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/task_handle.hpp"

namespace tarnix::desktop {

class MockBucket;
class SelfTest;

inline constexpr std::chrono::seconds kSelfTestTimeLimit{90};

inline constexpr std::string_view kSmokePassedLine =
    "Notebook smoke test passed: editor isolation, formatting, saving and retry, editing during S3 sync, "
    "vault "
    "import/export, search, keyboard navigation, sorting, image previews, and hashtags.";
inline constexpr std::string_view kSmokeFailedPrefix = "Notebook smoke test failed: ";
inline constexpr std::string_view kDraftPassedLine = "Notebook launch draft test passed.";
inline constexpr std::string_view kDraftFailedPrefix = "Notebook launch draft test failed: ";
inline constexpr std::string_view kTimedOut = "timed out after 90s";

// Success, or the failure text of a step.
using StepResult = std::expected<void, std::string>;
// A failed step with its text.
inline StepResult step_failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Runs one page script (an async function body) in the main window.
using PageScriptRunner = std::function<boost::asio::awaitable<JsEvalResult>(std::string script)>;

// The mode-1 scenario.
using SmokeTestRunner = std::function<boost::asio::awaitable<StepResult>(
    std::shared_ptr<SelfTest>, framework::AppHandle, std::shared_ptr<Controller>,
    std::shared_ptr<DialogPort>)>;

class SelfTest {
 public:
  struct Parts {
    std::filesystem::path data_dir;
    std::shared_ptr<JsEvalTable> js_replies;
    std::shared_ptr<MockBucket> bucket;
    std::shared_ptr<platform::MemorySecretStore> secrets;
    SelfTestMode mode = SelfTestMode::SelfTest;
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<ReportLatch> report;
    // Empty: eval_self_test_js on the application's main window.
    PageScriptRunner run_script;
    // Empty: the notebook smoke test.
    SmokeTestRunner run_smoke_test;
  };
  explicit SelfTest(Parts parts);

  const std::filesystem::path data_dir;
  const std::shared_ptr<JsEvalTable> js_replies;
  const std::shared_ptr<MockBucket> bucket;
  const std::shared_ptr<platform::MemorySecretStore> secrets;
  const SelfTestMode mode;
  std::atomic<bool> smoke_started{false};
  std::atomic<std::uint8_t> pass_state{0};
  std::atomic<bool> started{false};
  // The application of the run; weak, as the application holds the run.
  std::weak_ptr<framework::App> app;

  const std::shared_ptr<platform::Clock>& clock() const { return clock_; }
  ReportLatch& report() { return *report_; }
  // A page script in the main window of `app`.
  boost::asio::awaitable<JsEvalResult> run_page_script(const framework::AppHandle& app, std::string script);
  const SmokeTestRunner& smoke_test_runner() const { return run_smoke_test_; }
  // The time-limit task, aborted once the run has reported.
  Guarded<platform::TaskHandle>& limit_task() { return limit_task_; }

 private:
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<ReportLatch> report_;
  PageScriptRunner run_script_;
  SmokeTestRunner run_smoke_test_;
  Guarded<platform::TaskHandle> limit_task_;
};

// Which tasks one ready report starts; taking the plan consumes the flags.
struct SelfTestStarts {
  bool time_limit = false;
  bool smoke_test = false;
  bool draft_pass1 = false;
  bool draft_pass2 = false;
  friend bool operator==(const SelfTestStarts&, const SelfTestStarts&) = default;
};
SelfTestStarts plan_self_test_start(SelfTest& self_test, bool launch_draft_mode);

// Spawns a detached task of the run (on the controller's runtime).
using SelfTestSpawner = std::function<platform::TaskHandle(boost::asio::awaitable<void>)>;

// Called for every ready report of an editor page while the run exists. Starts
// each of the run's tasks at most once.
void start_self_test(const std::shared_ptr<SelfTest>& self_test, const framework::AppHandle& app,
                     const std::shared_ptr<Controller>& controller,
                     const std::shared_ptr<DialogPort>& dialogs, const SelfTestSpawner& spawn);

// The tasks start_self_test starts.
boost::asio::awaitable<void> wait_self_test_result(std::shared_ptr<SelfTest> self_test);
boost::asio::awaitable<void> run_smoke_test_task(std::shared_ptr<SelfTest> self_test,
                                                 framework::AppHandle app,
                                                 std::shared_ptr<Controller> controller,
                                                 std::shared_ptr<DialogPort> dialogs);
boost::asio::awaitable<void> run_launch_draft_pass1(std::shared_ptr<SelfTest> self_test,
                                                    framework::AppHandle app,
                                                    std::shared_ptr<Controller> controller);
boost::asio::awaitable<void> run_launch_draft_pass2(std::shared_ptr<SelfTest> self_test,
                                                    framework::AppHandle app,
                                                    std::shared_ptr<Controller> controller);

// Reports a finished run once (see ReportLatch) and stops the time limit.
void report_self_test(SelfTest& self_test, const StepResult& result);

}  // namespace tarnix::desktop
