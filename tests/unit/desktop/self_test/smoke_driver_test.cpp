// The driver's native side with a scripted page: each step's failure text and
// the order of the steps.
#include "desktop/self_test/smoke_driver.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "desktop/app/app_context.hpp"
#include "desktop/self_test/page_scripts.hpp"
#include "framework/fake/fake_app.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnix::desktop {
namespace {

namespace fw = tarnix::framework;
namespace asio = boost::asio;

// Answers each page script from a list, recording the scripts it was given.
struct ScriptedPage {
  std::mutex mutex;
  std::vector<std::string> scripts;
  std::vector<JsEvalResult> answers;
};

class SmokeDriverTest : public ::testing::Test {
 protected:
  // The setup callback creates no window and manages no state, since the driver is handed its
  // page, controller and dialogs by the tests. The start is checked with EXPECT because a fatal
  // ASSERT can't be used in a constructor.
  SmokeDriverTest() {
    fw::AppBuilder builder;
    builder.setup = [](const fw::AppHandle&) -> std::expected<void, fw::Error> { return {}; };
    app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
    EXPECT_TRUE(app->start());
  }
  ~SmokeDriverTest() override { runtime->shutdown(); }

  // Drives one whole smoke test and blocks until it ends. The answers are replaced on each call
  // but the recorded scripts are not, so a test that runs more than once must put in a new page
  // first.
  StepResult run(std::vector<JsEvalResult> answers, GoldenParts parts = real_golden_parts()) {
    page->answers = std::move(answers);
    SelfTest::Parts run_parts;
    run_parts.js_replies = std::make_shared<JsEvalTable>();
    run_parts.clock = std::make_shared<platform::VirtualClock>();
    run_parts.report = std::make_shared<ReportLatch>("", ReportSink{});
    // Holds its own reference to the page, so replacing the fixture's page later does not redirect
    // a run that has begun. The lock is held to the end of the body, which is fine only while
    // nothing in it is awaited.
    run_parts.run_script = [page = page](std::string script) -> asio::awaitable<JsEvalResult> {
      std::lock_guard guard(page->mutex);
      // The number of scripts seen so far picks the answer. With two answers the third script has
      // index 2, gets "no scripted answer" and is still recorded, so the count includes the script
      // that failed.
      const std::size_t index = page->scripts.size();
      page->scripts.push_back(std::move(script));
      if (index >= page->answers.size()) co_return std::unexpected(std::string("no scripted answer"));
      co_return page->answers[index];
    };
    auto self_test = std::make_shared<SelfTest>(std::move(run_parts));
    std::promise<StepResult> done;
    auto result = done.get_future();
    // Everything the coroutine needs comes in as a parameter and so lives in its frame. Captures
    // would belong to the temporary lambda, which is gone once this statement ends.
    runtime->spawn([](std::shared_ptr<SelfTest> self_test, fw::AppHandle app, GoldenParts parts,
                      std::promise<StepResult> done) -> asio::awaitable<void> {
      done.set_value(
          co_await run_notebook_smoke_test_with(self_test, app, nullptr, nullptr, std::move(parts)));
    }(self_test, app, std::move(parts), std::move(done)));
    return result.get();
  }

  std::shared_ptr<fw::fake::FakeApp> app;
  std::shared_ptr<ScriptedPage> page = std::make_shared<ScriptedPage>();
  std::shared_ptr<platform::Runtime> runtime = platform::Runtime::start("smoke-driver-test", 1);
};

// A refusal arrives as an ordinary string value, not as an unexpected result, because the page
// script catches the error and returns its text.
const JsEvalResult kRefused = json::Value("Error: Unauthorized window.");

// Uses a sanitizer that returns its input unchanged. Both refusals are supplied so the window
// probes would pass if they ran; the empty script list shows the sanitizer check comes before
// them.
TEST_F(SmokeDriverTest, ASanitizerFailureIsReportedBeforeAnyPageScript) {
  GoldenParts parts = real_golden_parts();
  parts.sanitize = [](std::string_view body) { return std::string(body); };
  auto result = run({kRefused, kRefused}, parts);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Sanitizer left unsafe HTML: ")) << result.error();
  EXPECT_TRUE(page->scripts.empty());
}

TEST_F(SmokeDriverTest, EachWindowProbeFailsWithItsTextAndTheValue) {
  struct Case {
    std::vector<JsEvalResult> answers;
    std::string failure;
    std::size_t scripts;
  };
  // A wrong reply is quoted as JSON after the failure text, so a string shows its quotes and true
  // does not. An error from the script call itself is passed on without that text.
  const Case cases[] = {
      {{json::Value("unexpected-allow")},
       "Main window was not blocked from calling sensitive_get_state: \"unexpected-allow\"",
       1},
      {{json::Value("Error: Not found")},
       "Main window was not blocked from calling sensitive_get_state: \"Error: Not found\"",
       1},
      {{kRefused, json::Value(true)}, "Main window was not blocked from calling settings_get_state: true", 2},
      {{std::unexpected(std::string("Timed out waiting for WebView JS self-test reply."))},
       "Timed out waiting for WebView JS self-test reply.",
       1},
      // Both refusals pass; the editor script comes next (unanswered here).
      {{kRefused, json::Value("Error: Unauthorized window. (settings)")}, "no scripted answer", 3},
  };
  for (const auto& c : cases) {
    // A new page restarts the answer index at 0 for each case.
    page = std::make_shared<ScriptedPage>();
    auto result = run(c.answers);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.failure);
    EXPECT_EQ(page->scripts.size(), c.scripts) << c.failure;
  }
  // The page left over from the loop is that of the last case, the only one to reach a third
  // script. The ASSERT guards the indexing below.
  ASSERT_EQ(page->scripts.size(), 3u);
  EXPECT_EQ(page->scripts[2], k_script_editor_smoke);
  EXPECT_NE(page->scripts[0].find(R"(invoke("sensitive_get_state", {}))"), std::string::npos);
  EXPECT_NE(page->scripts[1].find(R"(invoke("settings_get_state", {}))"), std::string::npos);
}

Note note(std::string title, std::string body,
          std::optional<std::vector<NoteVersion>> history = std::nullopt) {
  return Note{"id", std::move(title), std::move(body), 1, 2, std::nullopt, std::move(history), std::nullopt};
}

TEST(SmokeDriverSteps, SavedEditorNotes) {
  const std::vector<NoteVersion> history = {{"Second title", "<p>b</p>", 1, std::nullopt}};
  // Builds a new state for each case, so that every case departs from the good one by a single
  // change.
  const auto good = [&] {
    NotebookState state;
    state.sort = "title";
    state.notes = {note("Prototype title", "<p>Searchable body</p>", history),
                   note("", "<p>Timestamp note</p>")};
    return state;
  };
  struct Case {
    const char* name;
    std::function<void(NotebookState&)> change;
    bool ok;
  };
  const Case cases[] = {
      {"as saved", [](NotebookState&) {}, true},
      {"timestamp note not last", [](NotebookState& s) { std::swap(s.notes[0], s.notes[1]); }, false},
      {"a note titled ! Delete me",
       [](NotebookState& s) { s.notes.insert(s.notes.begin(), note("! Delete me", "")); }, false},
      {"sorted otherwise", [](NotebookState& s) { s.sort = "updated"; }, false},
      {"history lost", [](NotebookState& s) { s.notes[0].history.reset(); }, false},
  };
  for (const auto& c : cases) {
    NotebookState state = good();
    c.change(state);
    auto result = check_saved_editor_notes(state);
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    // Each kind of mismatch gives the same text, so the case name is what tells them apart.
    if (!result) {
      EXPECT_EQ(result.error(), "Unexpected saved notes after editor smoke check.");
    }
  }
}

}  // namespace
}  // namespace tarnix::desktop
