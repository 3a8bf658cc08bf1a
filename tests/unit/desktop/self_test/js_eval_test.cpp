// Page scripts on the in-memory framework: ids, replies, the wrapper and the
// deadline on a virtual clock.
#include "desktop/self_test/js_eval.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "desktop/app/app_context.hpp"
#include "framework/fake/fake_app.hpp"
#include "platform/runtime/runtime.hpp"

namespace tarnix::desktop {
namespace {

namespace fw = tarnix::framework;
namespace asio = boost::asio;

// Runs `eval_self_test_js` on a two-thread runtime against an in-memory app, with the test playing
// the page's part by hand. `start_eval` spawns the evaluation and returns a future. The test then
// waits until the script was sent or the entry is pending, and only after that delivers a reply,
// drops the entry or moves the virtual clock. The wait is needed because the evaluation registers
// its id on another thread. The outcome is read from the future.
class JsEvalTest : public ::testing::Test {
 protected:
  JsEvalTest() {
    fw::AppBuilder builder;
    builder.setup = [](const fw::AppHandle&) -> std::expected<void, fw::Error> { return {}; };
    app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
    EXPECT_TRUE(app->start());
  }
  // Shuts the runtime down while the app, table and clock are still alive, since members are
  // destroyed only after this body has run.
  ~JsEvalTest() override { runtime->shutdown(); }

  // The ASSERT leaves only this helper: if the window can't be created, the failure is recorded
  // but the calling test goes on.
  void open_main() {
    fw::WindowConfig config;
    config.label = "main";
    ASSERT_TRUE(app->create_window(config));
  }

  std::future<JsEvalResult> start_eval(std::string script) {
    auto promise = std::make_shared<std::promise<JsEvalResult>>();
    auto future = promise->get_future();
    // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine frame, whereas captures would live in the temporary closure, which is gone before
    // the coroutine finishes.
    runtime->spawn([](fw::AppHandle app, std::shared_ptr<JsEvalTable> table,
                      std::shared_ptr<platform::Clock> clock, std::string script,
                      std::shared_ptr<std::promise<JsEvalResult>> promise) -> asio::awaitable<void> {
      promise->set_value(co_await eval_self_test_js(app, table, clock, std::move(script)));
    }(app, table, clock, std::move(script), promise));
    return future;
  }

  // Waits until the page has been sent `count` scripts.
  void wait_for_scripts(std::size_t count) {
    while (app->scripts("main").size() < count) std::this_thread::yield();
  }
  // Waits for exactly `count` entries, while `wait_for_scripts` is content with more.
  void wait_for_pending(std::size_t count) {
    while (table->pending_count() != count) std::this_thread::yield();
  }

  std::shared_ptr<fw::fake::FakeApp> app;
  std::shared_ptr<JsEvalTable> table = std::make_shared<JsEvalTable>();
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::Runtime> runtime = platform::Runtime::start("js-eval-test", 2);
};

TEST_F(JsEvalTest, WithoutAMainWindowNoIdIsTaken) {
  // `get` blocks until the evaluation has ended, so the refusal is complete before the window
  // opens.
  EXPECT_EQ(start_eval("return 1;").get(), JsEvalResult(std::unexpected(std::string(kMissingMainWindow))));
  open_main();
  auto second = start_eval("return 1;");
  wait_for_scripts(1);
  // The first registered id is 1: the refused evaluation took none.
  table->deliver_js_eval_result(1, true, json::Value(std::uint64_t{1}), std::nullopt);
  EXPECT_EQ(second.get(), JsEvalResult(json::Value(std::uint64_t{1})));
}

TEST_F(JsEvalTest, ConsecutiveEvaluationsGetConsecutiveIdsAndOnlyTheirOwnReply) {
  open_main();
  auto first = start_eval("return 'a';");
  // Holding back the second evaluation until the first script is out fixes the order of the ids;
  // on two threads they could otherwise be swapped.
  wait_for_scripts(1);
  auto second = start_eval("return 'b';");
  wait_for_scripts(2);
  const auto scripts = app->scripts("main");
  EXPECT_NE(scripts[0].find("id: 1,"), std::string::npos);
  EXPECT_NE(scripts[1].find("id: 2,"), std::string::npos);
  // The replies come in reverse order, 2 before 1, so they can reach the right caller only by id
  // and not by arrival.
  table->deliver_js_eval_result(2, true, json::Value("second"), std::nullopt);
  table->deliver_js_eval_result(1, false, json::Value(), std::string("Error: boom at x.js:1"));
  EXPECT_EQ(second.get(), JsEvalResult(json::Value("second")));
  EXPECT_EQ(first.get(), JsEvalResult(std::unexpected(std::string("Error: boom at x.js:1"))));
  EXPECT_EQ(table->pending_count(), 0u);
}

TEST_F(JsEvalTest, AFailureWithoutTextIsTheUnknownError) {
  open_main();
  auto result = start_eval("throw null;");
  wait_for_scripts(1);
  table->deliver_js_eval_result(1, false, json::Value(), std::nullopt);
  EXPECT_EQ(result.get(), JsEvalResult(std::unexpected(std::string(kUnknownJsError))));
}

TEST_F(JsEvalTest, NoReplyWithin30SecondsTimesOutAndALateReplyIsIgnored) {
  open_main();
  auto result = start_eval("await new Promise(() => {});");
  wait_for_scripts(1);
  // The deadline is taken after the script is sent: move the clock only once it waits.
  while (clock->pending_timers() == 0) std::this_thread::yield();
  // 29 + 1 reaches exactly 30 seconds. After the first step the future must still be open;
  // `wait_for` with zero only polls it.
  clock->advance(std::chrono::seconds(29));
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(result.get(), JsEvalResult(std::unexpected(std::string(kJsReplyTimedOut))));
  EXPECT_EQ(table->pending_count(), 0u);
  // The time-out has already removed entry 1, so this reply finds no one waiting and must not
  // create an entry either.
  table->deliver_js_eval_result(1, true, json::Value(true), std::nullopt);  // ignored
  EXPECT_EQ(table->pending_count(), 0u);
}

TEST_F(JsEvalTest, ADroppedEntryClosesTheChannel) {
  open_main();
  auto result = start_eval("return 1;");
  // Waits for the table entry and not for the script, because the drop needs id 1 to be
  // registered.
  wait_for_pending(1);
  table->drop_js_eval(1);
  EXPECT_EQ(result.get(), JsEvalResult(std::unexpected(std::string(kJsReplyChannelClosed))));
}

TEST(JsEvalWrapper, PlacesTheBodyUnchangedAndReportsThroughTheReplyCommand) {
  const std::string body = "const x = 40 + 2;\nreturn x;";
  const std::string wrapper = build_self_test_wrapper(7, body);
  // The body stands on lines of its own inside an async function, so its `return` and `await` work
  // and a closing line comment can't swallow the `})();` after it.
  EXPECT_NE(wrapper.find("const __val = await (async () => {\n" + body + "\n})();"), std::string::npos);
  // A script that returns nothing yields `undefined`, which is reported as null with `ok` still
  // true.
  EXPECT_NE(
      wrapper.find(
          R"(invoke("self_test_reply", { id: 7, ok: true, value: __val === undefined ? null : __val, error: null }))"),
      std::string::npos);
  EXPECT_NE(wrapper.find(R"(invoke("self_test_reply", { id: 7, ok: false, value: null, error: __msg }))"),
            std::string::npos);
  EXPECT_NE(wrapper.find("String(err) + \" \" + String(err.stack)"), std::string::npos);
}

}  // namespace
}  // namespace tarnix::desktop
