/*
 * Takes one self-test run from an editor page's ready report to its single report. Atomic flags
 * turn each ready report into a plan, and the plan decides which tasks are spawned. The tasks
 * report through report_self_test, where the latch lets just the first result through. The
 * launch-draft test spans two page loads: pass one reports nothing when it succeeds, and a later
 * ready report, sent once the controller has left launch-draft mode, starts pass two, which
 * reports the outcome.
 */
#include "desktop/self_test/self_test.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "core/json/writer.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/self_test/page_scripts.hpp"
#include "platform/runtime/sleep.hpp"

namespace tarnix::desktop {

namespace {

constexpr std::string_view kNoVaultBeforeDraft = "Expected no vault before Launch-to-Draft unlock";
constexpr std::string_view kPass1Unexpected = "Unexpected pass 1 result: ";
constexpr std::string_view kPass2Failed = "Pass 2 DOM check failed: ";
constexpr std::string_view kMissingKeyAfterDraft = "Missing vault key after Launch-to-Draft unlock.";
constexpr std::string_view kExpectedThreeNotes = "Expected 3 notes after launch draft save, got ";
constexpr std::string_view kUnexpectedDraftNote = "Unexpected saved draft note: ";
constexpr std::string_view kDraftBody = "<p>Draft contents</p>";

bool is_json_true(const json::Value& value) {
  return value.as_bool().value_or(false);
}

void report_failure(SelfTest& self_test, std::string_view text) {
  report_self_test(self_test, std::unexpected(std::string(text)));
}

// Pass two's native checks: the saved vault holds the fixture notes and the draft.
StepResult check_saved_draft(Controller& controller, const std::filesystem::path& data_dir) {
  // The notes are read through the file on disk, so the check covers what was saved and not what
  // the controller holds in memory.
  std::optional<VaultKey> key = controller.copy_vault_key();
  if (!key) return std::unexpected(std::string(kMissingKeyAfterDraft));
  auto document = read_vault_file(vault_file_path(data_dir, false));
  if (!document) return std::unexpected(core_error_text(document.error()));
  auto payload = open_vault_payload(*document, *key);
  if (!payload) return std::unexpected(core_error_text(payload.error()));
  auto state = parse_notebook_state(*payload, document->id);
  if (!state) return std::unexpected(core_error_text(state.error()));
  const std::string device = controller.services().system_info->get_device_name();
  if (state->notes.size() != 3) {
    std::string text(kExpectedThreeNotes);
    json::append_u64(text, state->notes.size());
    return std::unexpected(std::move(text));
  }
  // The draft must be the last of the three notes; the other two are covered by the count alone.
  const Note& draft = state->notes.back();
  if (!draft.title.empty() || draft.body != kDraftBody || draft.device != device) {
    return std::unexpected(std::string(kUnexpectedDraftNote) + debug_note(draft));
  }
  return {};
}

// For bench/startup: when TARNIX_DRAFT_READY_FILE names a file, the steady
// clock's reading (nanoseconds) at the moment the launch draft was found
// editable is written there. Nothing happens without the variable.
void mark_draft_editable() {
  const char* path = std::getenv("TARNIX_DRAFT_READY_FILE");
  if (!path || *path == '\0') return;
  // Read before the file is opened, so the time spent on the file is not part of the reading.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const std::string text = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  // O_TRUNC drops an older, longer reading, and O_NOFOLLOW makes the open fail when the last path
  // component is a symbolic link. A file that cannot be opened is skipped without failing the
  // test.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

SelfTest::SelfTest(Parts parts)
    : data_dir(std::move(parts.data_dir)),
      js_replies(std::move(parts.js_replies)),
      bucket(std::move(parts.bucket)),
      secrets(std::move(parts.secrets)),
      mode(parts.mode),
      clock_(std::move(parts.clock)),
      report_(std::move(parts.report)),
      run_script_(std::move(parts.run_script)),
      run_smoke_test_(std::move(parts.run_smoke_test)) {}

boost::asio::awaitable<JsEvalResult> SelfTest::run_page_script(const framework::AppHandle& app,
                                                               std::string script) {
  if (run_script_) co_return co_await run_script_(std::move(script));
  co_return co_await eval_self_test_js(app, js_replies, clock_, std::move(script));
}

// The result picks between the passed and failed line and the mode picks its wording; a failure's
// text follows the prefix. Only the call that wins the latch aborts the time limit, and when the
// limit itself reports, that is its own handle.
void report_self_test(SelfTest& self_test, const StepResult& result) {
  const bool launch_draft = self_test.mode == SelfTestMode::LaunchDraft;
  std::string line;
  if (result) {
    line = launch_draft ? kDraftPassedLine : kSmokePassedLine;
  } else {
    line = std::string(launch_draft ? kDraftFailedPrefix : kSmokeFailedPrefix) + result.error();
  }
  if (self_test.report().report(result.has_value(), line)) {
    // The limit has nothing left to guard; a sleeping task would only hold up shutdown.
    self_test.limit_task().lock()->abort();
  }
}

SelfTestStarts plan_self_test_start(SelfTest& self_test, bool launch_draft_mode) {
  SelfTestStarts starts;
  // exchange returns the old value, so the first ready report alone gets true here, even when
  // several arrive at once.
  starts.time_limit = !self_test.started.exchange(true);
  if (self_test.mode == SelfTestMode::SelfTest) {
    starts.smoke_test = !self_test.smoke_started.exchange(true);
  } else if (self_test.mode == SelfTestMode::LaunchDraft) {
    // pass_state goes from 0 to 1 to 2. A report in launch-draft mode expects 0 and moves it to 1
    // for pass one; a repeat finds 1 and starts nothing. A report outside that mode expects 1 and
    // moves it to 2, so pass two cannot start before pass one.
    std::uint8_t expected = launch_draft_mode ? 0 : 1;
    const bool moved = self_test.pass_state.compare_exchange_strong(expected, launch_draft_mode ? 1 : 2);
    (launch_draft_mode ? starts.draft_pass1 : starts.draft_pass2) = moved;
  }
  return starts;
}

void start_self_test(const std::shared_ptr<SelfTest>& self_test, const framework::AppHandle& app,
                     const std::shared_ptr<Controller>& controller,
                     const std::shared_ptr<DialogPort>& dialogs, const SelfTestSpawner& spawn) {
  const bool launch_draft =
      self_test->mode == SelfTestMode::LaunchDraft && controller && controller->is_launch_draft_mode();
  const SelfTestStarts starts = plan_self_test_start(*self_test, launch_draft);
  // The limit is spawned and its handle stored before the other tasks, so that a task which
  // reports at once finds the handle to abort.
  if (starts.time_limit) {
    platform::TaskHandle limit = spawn(wait_self_test_result(self_test));
    *self_test->limit_task().lock() = std::move(limit);
  }
  if (starts.smoke_test) spawn(run_smoke_test_task(self_test, app, controller, dialogs));
  if (starts.draft_pass1) spawn(run_launch_draft_pass1(self_test, app, controller));
  if (starts.draft_pass2) spawn(run_launch_draft_pass2(self_test, app, controller));
}

// Like the other tasks, it holds the run by value: a reference could dangle once the coroutine is
// suspended and the caller has returned. If a result was reported first, the latch drops this one.
boost::asio::awaitable<void> wait_self_test_result(std::shared_ptr<SelfTest> self_test) {
  co_await platform::sleep_for(*self_test->clock(), kSelfTestTimeLimit);
  report_failure(*self_test, kTimedOut);
}

boost::asio::awaitable<void> run_smoke_test_task(std::shared_ptr<SelfTest> self_test,
                                                 framework::AppHandle app,
                                                 std::shared_ptr<Controller> controller,
                                                 std::shared_ptr<DialogPort> dialogs) {
  // Kept when no runner is set, so the run fails at once instead of waiting for the time limit.
  StepResult result = std::unexpected(std::string("no smoke test is bound"));
  if (const auto& runner = self_test->smoke_test_runner()) {
    result = co_await runner(self_test, app, controller, dialogs);
  }
  report_self_test(*self_test, result);
}

boost::asio::awaitable<void> run_launch_draft_pass1(std::shared_ptr<SelfTest> self_test,
                                                    framework::AppHandle app,
                                                    std::shared_ptr<Controller> controller) {
  std::error_code error;
  const bool vault_file_there =
      std::filesystem::status(vault_file_path(self_test->data_dir, false), error).type() !=
          std::filesystem::file_type::not_found &&
      !error;
  if (controller->current_vault_document() || vault_file_there) {
    report_failure(*self_test, kNoVaultBeforeDraft);
    co_return;
  }
  JsEvalResult result = co_await self_test->run_page_script(app, std::string(k_script_launch_draft_pass1));
  if (!result) {
    report_failure(*self_test, result.error());
  } else if (!is_json_true(*result)) {
    report_failure(*self_test, std::string(kPass1Unexpected) + json::value_text(*result));
  } else {
    mark_draft_editable();
  }
  // True: the page's hand-over opens the vault and reloads; pass two follows.
}

boost::asio::awaitable<void> run_launch_draft_pass2(std::shared_ptr<SelfTest> self_test,
                                                    framework::AppHandle app,
                                                    std::shared_ptr<Controller> controller) {
  JsEvalResult result = co_await self_test->run_page_script(app, std::string(k_script_launch_draft_pass2));
  if (!result) {
    report_failure(*self_test, result.error());
    co_return;
  }
  if (!is_json_true(*result)) {
    report_failure(*self_test, std::string(kPass2Failed) + json::value_text(*result));
    co_return;
  }
  // The vault file is read only after the page script has returned true, and this is the one place
  // where the launch-draft test can pass.
  report_self_test(*self_test, check_saved_draft(*controller, self_test->data_dir));
}

}  // namespace tarnix::desktop
