// The start of a run, its time limit and its one report, on a virtual clock.
#include "desktop/self_test/self_test.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/runtime/runtime.hpp"

namespace tarnix::desktop {
namespace {

namespace asio = boost::asio;

// Checks what a ready report starts, the 90-second limit and the single report at the end of a
// run. `recording_latch` replaces the latch's three effects, removing the folder, printing and
// ending the process, with entries in this record, and `make_run` builds a run around that latch.
// For the limit tests, `wait_self_test_result` runs on a real thread pool while the test moves a
// virtual clock. Callbacks may therefore come from several threads, which is why the mutex guards
// all four members.
struct RecordedReport {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> lines;
  std::vector<int> statuses;
  std::vector<std::filesystem::path> removed;
};

std::shared_ptr<ReportLatch> recording_latch(const std::shared_ptr<RecordedReport>& record) {
  ReportSink sink;
  // Each callback holds its own share of the record, so it stays valid even after a test has put a
  // new one in its place.
  sink.remove_folder = [record](const std::filesystem::path& folder) {
    std::lock_guard guard(record->mutex);
    record->removed.push_back(folder);
  };
  sink.print = [record](bool passed, std::string_view line) {
    std::lock_guard guard(record->mutex);
    record->lines.emplace_back(passed, std::string(line));
  };
  // Only notes the status, so the test program itself keeps running.
  sink.end_process = [record](int status) {
    std::lock_guard guard(record->mutex);
    record->statuses.push_back(status);
  };
  return std::make_shared<ReportLatch>("/tmp/Notebook-test-run", std::move(sink));
}

// Sets no bucket, secrets or page script: these tests plan, time and report a run but don't
// execute its steps.
std::shared_ptr<SelfTest> make_run(SelfTestMode mode, std::shared_ptr<platform::Clock> clock,
                                   std::shared_ptr<ReportLatch> latch) {
  SelfTest::Parts parts;
  parts.data_dir = "/tmp/Notebook-test-run";
  parts.js_replies = std::make_shared<JsEvalTable>();
  parts.mode = mode;
  parts.clock = std::move(clock);
  parts.report = std::move(latch);
  return std::make_shared<SelfTest>(std::move(parts));
}

TEST(SelfTestStart, EachTaskStartsAtMostOnce) {
  using S = SelfTestStarts;
  struct Report {
    bool launch_draft_mode;
    S expected;
  };
  struct Case {
    const char* name;
    SelfTestMode mode;
    std::vector<Report> reports;
  };
  // In the expected values, the first flag is set by the first report in either mode, the second
  // only in mode 1, the third with pass one and the fourth with pass two. An empty `S{}` means
  // that the report starts nothing. In the last case the first report sets only the first flag,
  // and pass one follows with the second report.
  const Case cases[] = {
      {"mode 1: reloads start nothing more",
       SelfTestMode::SelfTest,
       {{false, S{true, true, false, false}}, {false, S{}}, {true, S{}}}},
      {"mode 2: pass one, a repeat while still drafting, then pass two once",
       SelfTestMode::LaunchDraft,
       {{true, S{true, false, true, false}},
        {true, S{}},
        {false, S{false, false, false, true}},
        {false, S{}},
        {true, S{}}}},
      {"mode 2: a ready report after the draft left does not start pass two first",
       SelfTestMode::LaunchDraft,
       {{false, S{true, false, false, false}}, {true, S{false, false, true, false}}}},
  };
  for (const auto& c : cases) {
    auto run = make_run(c.mode, std::make_shared<platform::VirtualClock>(),
                        recording_latch(std::make_shared<RecordedReport>()));
    // All reports of a case go to the same run, because the run remembers what was started; their
    // order is part of the case.
    for (std::size_t i = 0; i < c.reports.size(); ++i) {
      EXPECT_EQ(plan_self_test_start(*run, c.reports[i].launch_draft_mode), c.reports[i].expected)
          << c.name << ", report " << i + 1;
    }
  }
}

TEST(SelfTestStart, PassStateOnlyMovesForward) {
  auto run = make_run(SelfTestMode::LaunchDraft, std::make_shared<platform::VirtualClock>(),
                      recording_latch(std::make_shared<RecordedReport>()));
  // The state is 0 before pass one, 1 once it has started and 2 once pass two has.
  EXPECT_EQ(run->pass_state.load(), 0);
  (void)plan_self_test_start(*run, true);
  EXPECT_EQ(run->pass_state.load(), 1);
  (void)plan_self_test_start(*run, false);
  EXPECT_EQ(run->pass_state.load(), 2);
  (void)plan_self_test_start(*run, true);
  // A draft report after pass two must not take the state back to 1.
  EXPECT_EQ(run->pass_state.load(), 2);
}

class SelfTestLimit : public ::testing::Test {
 protected:
  // Stops the pool in the destructor body, while the clock and the record still exist.
  ~SelfTestLimit() override { runtime->shutdown(); }

  // Stores the task's handle in the run, so that a report can abort the limit, and returns only
  // when the timer is set. Were the clock moved earlier, the limit would count from the later time
  // and a test's 90 seconds would not reach it.
  void start_limit(const std::shared_ptr<SelfTest>& run) {
    platform::TaskHandle handle = runtime->spawn(wait_self_test_result(run));
    *run->limit_task().lock() = std::move(handle);
    while (clock->pending_timers() == 0) std::this_thread::yield();
  }
  std::size_t line_count() {
    std::lock_guard guard(record->mutex);
    return record->lines.size();
  }
  // The report ends the process last, so a recorded status means the whole report is in.
  std::size_t status_count() {
    std::lock_guard guard(record->mutex);
    return record->statuses.size();
  }

  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::Runtime> runtime = platform::Runtime::start("self-test-limit", 2);
  std::shared_ptr<RecordedReport> record = std::make_shared<RecordedReport>();
};

TEST_F(SelfTestLimit, AHungRunReportsTheTimeOutOnceAfter90Seconds) {
  for (auto [mode, line] :
       {std::pair{SelfTestMode::SelfTest, "Notebook smoke test failed: timed out after 90s"},
        std::pair{SelfTestMode::LaunchDraft, "Notebook launch draft test failed: timed out after 90s"}}) {
    // Each mode gets a new record, but the clock runs on: the second run starts at 90 seconds and
    // times out at 180, because the limit counts from its own start.
    record = std::make_shared<RecordedReport>();
    auto run = make_run(mode, clock, recording_latch(record));
    start_limit(run);
    clock->advance(std::chrono::seconds(89));
    // One second before the limit nothing may have been printed; the next step reaches exactly 90.
    EXPECT_EQ(line_count(), 0u);
    clock->advance(std::chrono::seconds(1));
    while (status_count() == 0) std::this_thread::yield();
    // Locked only after the wait, because `status_count` takes the same non-recursive mutex.
    std::lock_guard guard(record->mutex);
    EXPECT_EQ(record->lines, (std::vector<std::pair<bool, std::string>>{{false, line}}));
    EXPECT_EQ(record->statuses, std::vector<int>{1});
    EXPECT_EQ(record->removed, std::vector<std::filesystem::path>{"/tmp/Notebook-test-run"});
  }
}

TEST_F(SelfTestLimit, AResultArrivingWithTheLimitPrintsOneLineAndOneStatus) {
  auto run = make_run(SelfTestMode::SelfTest, clock, recording_latch(record));
  start_limit(run);
  // Leaves one second, so the clock step below fires the limit while the other thread reports a
  // pass.
  clock->advance(std::chrono::seconds(89));
  // The run's result and the limit reach the report at the same moment.
  std::thread result([&] { report_self_test(*run, StepResult{}); });
  clock->advance(std::chrono::seconds(1));
  // Both contenders must be finished before the record is read: the join ends the result's thread,
  // the drain the limit's task.
  result.join();
  runtime->drain();
  std::lock_guard guard(record->mutex);
  ASSERT_EQ(record->lines.size(), 1u);
  EXPECT_EQ(record->statuses.size(), 1u);
  EXPECT_EQ(record->removed.size(), 1u);
  // Either side may win, so the test can't name the line; it requires the status to match it, 0
  // for a pass and 1 for the time-out.
  EXPECT_EQ(record->statuses[0], record->lines[0].first ? 0 : 1);
}

TEST_F(SelfTestLimit, AReportedRunStopsTheLimitAndTheLimitNeverReports) {
  auto run = make_run(SelfTestMode::LaunchDraft, clock, recording_latch(record));
  start_limit(run);
  // The run fails before the clock has moved, so the line must carry this text and not the
  // time-out.
  report_self_test(*run, StepResult(std::unexpected(std::string("Opening vault"))));
  runtime->drain();  // the aborted limit task has ended
  // Well past the 90 seconds: a limit that was still waiting would fire now and add a second line.
  clock->advance(std::chrono::seconds(120));
  std::lock_guard guard(record->mutex);
  EXPECT_EQ(record->lines, (std::vector<std::pair<bool, std::string>>{
                               {false, "Notebook launch draft test failed: Opening vault"}}));
  EXPECT_EQ(record->statuses, std::vector<int>{1});
}

TEST(SelfTestReport, LinesOfEachOutcome) {
  struct Case {
    SelfTestMode mode;
    StepResult result;
    bool passed;
    std::string line;
  };
  // An empty result is a pass. The mode picks the wording, and a failure's text is added after the
  // colon.
  const Case cases[] = {
      {SelfTestMode::SelfTest, {}, true, std::string(kSmokePassedLine)},
      {SelfTestMode::SelfTest, std::unexpected(std::string("x")), false, "Notebook smoke test failed: x"},
      {SelfTestMode::LaunchDraft, {}, true, "Notebook launch draft test passed."},
      {SelfTestMode::LaunchDraft, std::unexpected(std::string("y")), false,
       "Notebook launch draft test failed: y"},
  };
  for (const auto& c : cases) {
    auto record = std::make_shared<RecordedReport>();
    auto run = make_run(c.mode, std::make_shared<platform::VirtualClock>(), recording_latch(record));
    report_self_test(*run, c.result);
    // This second report is a pass, so after a failed case it would show up as an extra line and
    // an extra status.
    report_self_test(*run, StepResult{});  // a second report does nothing
    // No runtime is involved here and the reports were made on this thread, so the record is read
    // without its mutex.
    EXPECT_EQ(record->lines, (std::vector<std::pair<bool, std::string>>{{c.passed, c.line}}));
    EXPECT_EQ(record->statuses, std::vector<int>{c.passed ? 0 : 1});
  }
}

}  // namespace
}  // namespace tarnix::desktop
