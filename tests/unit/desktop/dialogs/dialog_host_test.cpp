// request_dialog on the in-memory framework: envelopes, answers, sweeps,
// capture protection and dropped waiters.
#include <gtest/gtest.h>

#include <random>

#include "tests/unit/desktop/dialogs/dialogs_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

using namespace std::chrono_literals;

// With no main window the request ends in DialogCancelled before it reaches the reply table. The
// proof is the id: the table counts from 1, so a direct registration afterwards still gets 1,
// where a request that had drawn an id would have pushed it to 2.
TEST_F(DialogsTest, WithoutMainWindowCancelsAtOnceAndDrawsNoId) {
  auto answer = request(LoginDialog{}).get();
  EXPECT_TRUE(std::holds_alternative<DialogCancelled>(answer));
  EXPECT_TRUE(protection->snapshot().empty());
  auto [id, receiver] = replies->register_dialog_reply();
  EXPECT_EQ(id, 1u);
}

// Follows one protected dialog from envelope to answer. The request runs on the runtime, so the
// test waits for the envelope before it looks at protection, and takes the answer before it checks
// that protection has ended.
TEST_F(DialogsTest, AnswerReachesTheWaiterAndProtectionEnds) {
  open_main();
  auto waiting = request(LoginDialog{false, false});
  std::uint64_t id = wait_for_envelope(1);
  EXPECT_EQ(id, 1u);
  // The payload is compared as exact text, so member order and spelling are part of what the page
  // relies on.
  EXPECT_EQ(payloads("main", "tarnix://dialog")[0],
            R"({"id":1,"request":{"kind":"login","biometricAvailable":false,"isMacos":false}})");
  EXPECT_TRUE(protection->is_on());
  EXPECT_GE(app->window("main")->focus_requests, 1);
  replies->resolve_dialog_reply(id, DialogChoice{"pin_verified"});
  auto answer = waiting.get();
  EXPECT_EQ(std::get<DialogChoice>(answer).action, "pin_verified");
  // The full call list shows more than the final state: one switch on and one off, both for main,
  // with no repeats in between.
  EXPECT_EQ(protection->snapshot(),
            (std::vector<std::pair<std::string, bool>>{{"main", true}, {"main", false}}));
}

// The host does not match the answer's kind to the request's: a text answer to a notice comes back
// as DialogText.
TEST_F(DialogsTest, AnyAnswerKindIsHandedOverUnchanged) {
  open_main();
  auto waiting = request(NoticeDialog{"t", "m", false});
  replies->resolve_dialog_reply(wait_for_envelope(1), DialogText{SecureString("odd")});
  EXPECT_EQ(std::get<DialogText>(waiting.get()).value.view(), "odd");
  EXPECT_TRUE(protection->snapshot().empty());  // a notice never touches protection
}

// One sweep must release requests of different kinds, protected or not, and the host must stay
// usable afterwards.
TEST_F(DialogsTest, SweepCancelsWaitersAndEndsProtection) {
  open_main();
  auto a = request(LoginDialog{});
  auto b = request(NoticeDialog{});
  auto c = request(EnterPairingPinDialog{});
  wait_for_envelope(3);
  replies->cancel_all_dialogs();
  EXPECT_TRUE(std::holds_alternative<DialogCancelled>(a.get()));
  EXPECT_TRUE(std::holds_alternative<DialogCancelled>(b.get()));
  EXPECT_TRUE(std::holds_alternative<DialogCancelled>(c.get()));
  EXPECT_FALSE(protection->is_on());
  auto d = request(NoticeDialog{});
  // Envelopes count up over the whole test, so the request after the sweep is the fourth one sent.
  // Its id is also 4, because a sweep does not restart the numbering.
  EXPECT_EQ(wait_for_envelope(4), 4u);
  replies->resolve_dialog_reply(4, DialogConfirmed{true});
  EXPECT_TRUE(std::get<DialogConfirmed>(d.get()).confirmed);
}

// A newer envelope makes the page cancel the shown login; the recovery entry
// that replaced it must stay protected until it completes.
TEST_F(DialogsTest, ProtectionStaysOnWhileANewerProtectedDialogWaits) {
  open_main();
  auto login = request(LoginDialog{});
  std::uint64_t first = wait_for_envelope(1);
  auto recovery = request(RecoveryEntryDialog{"t", "s", "a", false});
  std::uint64_t second = wait_for_envelope(2);
  // Ending the older dialog must not switch protection off, since the recovery entry still needs
  // it.
  replies->resolve_dialog_reply(first, DialogCancelled{});
  EXPECT_TRUE(std::holds_alternative<DialogCancelled>(login.get()));
  EXPECT_TRUE(protection->is_on());
  replies->resolve_dialog_reply(second, DialogText{SecureString("words")});
  recovery.get();
  EXPECT_FALSE(protection->is_on());
  // Two overlapping protected dialogs cause two calls in all: on with the first to open, off with
  // the last to finish.
  EXPECT_EQ(protection->snapshot().size(), 2u);
}

// Mixes requests, single answers and sweeps, then checks that nothing is left over: no protection,
// no holder counted for main, no pending id.
TEST_F(DialogsTest, RandomInterleavingsEndWithProtectionOff) {
  open_main();
  // A fixed seed makes a failing sequence repeatable on the same standard library.
  std::mt19937 rng(7);
  std::vector<std::future<DialogResponse>> waiters;
  std::size_t sent = 0;
  std::vector<std::uint64_t> open_ids;
  for (int round = 0; round < 60; ++round) {
    int action = std::uniform_int_distribution<int>(0, 3)(rng);
    // With no dialog open there is nothing to answer or sweep, so actions 2 and 3 also become
    // requests. This also keeps open_ids.size() - 1 from wrapping around below zero.
    if (action <= 1 || open_ids.empty()) {
      bool protect = action == 0;
      waiters.push_back(protect ? request(SetupMainPinDialog{}) : request(JoinSyncChoiceDialog{}));
      // Waiting for each envelope before the next step keeps one request in flight at a time, so
      // envelope number sent belongs to the request just made.
      open_ids.push_back(wait_for_envelope(++sent));
    } else if (action == 2) {
      std::size_t pick = std::uniform_int_distribution<std::size_t>(0, open_ids.size() - 1)(rng);
      replies->resolve_dialog_reply(open_ids[pick], DialogCancelled{});
      open_ids.erase(open_ids.begin() + static_cast<std::ptrdiff_t>(pick));
    } else {
      replies->cancel_all_dialogs();
      open_ids.clear();
    }
  }
  replies->cancel_all_dialogs();
  // Each future is ready only after its request_dialog has returned, so the counts below are read
  // when no request is still finishing.
  for (auto& w : waiters) w.get();
  EXPECT_FALSE(protection->is_on());
  EXPECT_EQ(host->protection()->count("main"), 0);
  EXPECT_EQ(replies->pending_count(), 0u);
}

TEST_F(DialogsTest, DroppedWaiterCancelsItsIdAndReleasesProtection) {
  open_main();
  // The host is passed as a parameter, not captured, because parameters are copied into the
  // coroutine frame while captures live in the lambda object, which is gone once this statement
  // ends.
  auto handle = runtime->spawn([](std::shared_ptr<DialogHost> h) -> boost::asio::awaitable<void> {
    co_await h->request_dialog(ConfigureS3Dialog{});
  }(host));
  wait_for_envelope(1);
  EXPECT_TRUE(protection->is_on());
  // Aborting drops the waiter with no answer given. The wait that follows lets the coroutine
  // unwind first; without it the checks could run before the id and the protection were released.
  handle.abort();
  handle.wait();
  EXPECT_EQ(replies->pending_count(), 0u);
  EXPECT_FALSE(protection->is_on());
}

// Camera events sent before main exists are dropped, not queued: each list below holds one
// payload, from the second round.
TEST_F(DialogsTest, CameraEventsGoToMainOnlyWhenItExists) {
  host->send_camera_frame(CameraFrameEvent{"data:,"});
  host->send_camera_detected("tarnix-pair:x");
  host->send_camera_error("no camera");
  open_main();
  host->send_camera_frame(CameraFrameEvent{"data:,"});
  host->send_camera_detected("tarnix-pair:x");
  host->send_camera_error("");
  EXPECT_EQ(payloads("main", "tarnix://camera-frame"), std::vector<std::string>{R"({"dataUrl":"data:,"})"});
  EXPECT_EQ(payloads("main", "tarnix://camera-detected"), std::vector<std::string>{R"("tarnix-pair:x")"});
  // An empty error text is still sent, as a quoted empty JSON string.
  EXPECT_EQ(payloads("main", "tarnix://camera-error"), std::vector<std::string>{R"("")"});
}

}  // namespace
}  // namespace tarnix::desktop::testing
