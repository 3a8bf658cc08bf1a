// The reply table alone: ids, answers, sweeps, and a randomised run of all of
// them from several threads.
#include "desktop/dialogs/dialog_reply_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace tarnix::desktop {
namespace {

// An empty optional gives false, so a receiver that got no value at all is not mistaken for one
// that was cancelled.
bool is_cancelled(const std::optional<DialogResponse>& r) {
  return r && std::holds_alternative<DialogCancelled>(*r);
}

// Id 0 is not handed out, which lets the threaded test below use 0 for nothing registered yet.
TEST(DialogReplyTable, IdsStartAtOneAndGrow) {
  DialogReplyTable table;
  auto [a, ra] = table.register_dialog_reply();
  auto [b, rb] = table.register_dialog_reply();
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(table.pending_count(), 2u);
}

// The first answer removes the entry, so the second finds nothing to resolve. An id that was never
// issued is ignored in the same way and leaves no trace in the table.
TEST(DialogReplyTable, OnlyTheFirstAnswerOfAnIdIsDelivered) {
  DialogReplyTable table;
  auto [id, receiver] = table.register_dialog_reply();
  table.resolve_dialog_reply(id, DialogChoice{"first"});
  table.resolve_dialog_reply(id, DialogChoice{"second"});
  table.resolve_dialog_reply(99, DialogChoice{"never issued"});
  auto answer = receiver.try_take();
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::get<DialogChoice>(*answer).action, "first");
  EXPECT_EQ(table.pending_count(), 0u);
}

// A sweep hands each waiter a DialogCancelled value and empties the table, but the counter goes
// on: after ids 1 to 3 the next is 4, so a late answer to a swept id cannot reach a newer dialog.
TEST(DialogReplyTable, SweepCancelsEveryWaiterAndKeepsTheCounter) {
  DialogReplyTable table;
  table.cancel_all_dialogs();  // nothing pending: nothing happens
  auto [a, ra] = table.register_dialog_reply();
  auto [b, rb] = table.register_dialog_reply();
  auto [c, rc] = table.register_dialog_reply();
  table.cancel_all_dialogs();
  EXPECT_TRUE(is_cancelled(ra.try_take()));
  EXPECT_TRUE(is_cancelled(rb.try_take()));
  EXPECT_TRUE(is_cancelled(rc.try_take()));
  table.resolve_dialog_reply(b, DialogConfirmed{true});  // swept: ignored
  auto [d, rd] = table.register_dialog_reply();
  EXPECT_EQ(d, 4u);
}

// Cancelling a single id differs from a sweep: the entry goes away and the receiver reads as
// empty, with no DialogCancelled delivered.
TEST(DialogReplyTable, CancelledIdReadsAsNoValue) {
  DialogReplyTable table;
  auto [id, receiver] = table.register_dialog_reply();
  table.cancel_dialog_reply(id);
  EXPECT_FALSE(receiver.try_take());
  EXPECT_EQ(table.pending_count(), 0u);
}

// One thread registers while two answer random ids and one sweeps. Whichever reaches an id first
// must win, and each of the 400 receivers must end up with exactly one value.
TEST(DialogReplyTable, RandomisedAnswersAndSweepsCompleteEachRequestOnce) {
  DialogReplyTable table;
  constexpr int kRequests = 400;
  std::vector<std::pair<std::uint64_t, platform::OneShotReceiver<DialogResponse>>> waiting;
  std::mutex waiting_mutex;
  std::atomic<std::uint64_t> highest{0};
  std::atomic<bool> done{false};

  std::thread requester([&] {
    std::uint64_t last = 0;
    for (int i = 0; i < kRequests; ++i) {
      auto entry = table.register_dialog_reply();
      EXPECT_GT(entry.first, last);
      last = entry.first;
      // Published only after the registration, so the ids the answerers draw, from 1 to this
      // value, have all been issued.
      highest = last;
      std::lock_guard lock(waiting_mutex);
      waiting.push_back(std::move(entry));
    }
    done = true;
  });
  auto answerer = [&](unsigned seed) {
    std::mt19937 rng(seed);
    while (!done) {
      std::uint64_t top = highest.load();
      // A distribution from 1 to 0 would break its precondition, so the answerers spin until the
      // first id exists.
      if (top == 0) continue;
      std::uint64_t id = std::uniform_int_distribution<std::uint64_t>(1, top)(rng);
      table.resolve_dialog_reply(id, DialogText{SecureString("answer")});
      // By now the id has been answered or swept, so this text must not arrive anywhere; the check
      // for the first text at the end relies on that.
      table.resolve_dialog_reply(id, DialogText{SecureString("again")});
    }
  };
  std::thread a1(answerer, 1);
  std::thread a2(answerer, 2);
  std::thread sweeper([&] {
    while (!done) {
      table.cancel_all_dialogs();
      std::this_thread::yield();
    }
  });
  requester.join();
  a1.join();
  a2.join();
  sweeper.join();
  // The other threads may stop before they reach the last ids. With all of them joined, this sweep
  // completes whatever is still pending.
  table.cancel_all_dialogs();

  EXPECT_EQ(table.pending_count(), 0u);
  ASSERT_EQ(waiting.size(), static_cast<std::size_t>(kRequests));
  for (auto& [id, receiver] : waiting) {
    auto answer = receiver.try_take();
    ASSERT_TRUE(answer) << id;  // answered or swept: never left without a value
    if (auto* text = std::get_if<DialogText>(&*answer)) {
      EXPECT_EQ(text->value.view(), "answer");
    }
    EXPECT_FALSE(receiver.try_take()) << "a second value for " << id;
  }
}

}  // namespace
}  // namespace tarnix::desktop
