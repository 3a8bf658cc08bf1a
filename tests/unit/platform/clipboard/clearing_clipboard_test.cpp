// The clear-after-deadline logic on the in-memory clipboard, on virtual time.
#include "platform/clipboard/clearing_clipboard.hpp"

#include <gtest/gtest.h>

#include "platform/clipboard/memory_clipboard.hpp"
#include "tests/unit/platform/clipboard/test_clock.hpp"

namespace tarnix::platform {
namespace {

using namespace std::chrono_literals;

// Joins the service to an in-memory clipboard and a virtual clock. Tests play another application
// by writing to memory_ directly, and move time with clock_->advance(), which returns true once
// the clear thread waits again, so the checks need no sleeps.
class ClearingClipboardTest : public ::testing::Test {
 protected:
  std::optional<std::string> text() {
    auto current = memory_->read_text();
    return current ? std::optional<std::string>(current->view()) : std::nullopt;
  }

  std::shared_ptr<MemoryClipboard> memory_ = std::make_shared<MemoryClipboard>();
  std::shared_ptr<test::SettlingClock> clock_ = std::make_shared<test::SettlingClock>();
  // Declared last because its initializer uses memory_ and clock_, and members are initialized in
  // order of declaration.
  std::unique_ptr<ClearingClipboard> clipboard_ = std::make_unique<ClearingClipboard>(memory_, clock_);
};

TEST_F(ClearingClipboardTest, SensitiveCopyIsClearedAtItsDeadline) {
  ASSERT_TRUE(clipboard_->has_clear_thread());
  ASSERT_TRUE(clipboard_->copy_sensitive_text("correct horse battery", 60s));
  EXPECT_TRUE(memory_->holds_sensitive_text());
  // Stops 1ms short of the deadline, where the text must still be there; the next step lands on
  // exactly 60s.
  ASSERT_TRUE(clock_->advance(60s - 1ms));
  EXPECT_EQ(text(), "correct horse battery");
  ASSERT_TRUE(clock_->advance(1ms));
  EXPECT_TRUE(memory_->is_empty());
  EXPECT_EQ(memory_->clears(), 1);
  EXPECT_EQ(clock_->waiter_thread_name(), "tarnix-clipboar");  // "tarnix-clipboard-clear" cut to 15 bytes
}

TEST_F(ClearingClipboardTest, OnlyTheLatestCopyIsClearedAtItsOwnDeadline) {
  ASSERT_TRUE(clipboard_->copy_sensitive_text("first", 60s));
  ASSERT_TRUE(clock_->advance(10s));
  // Copied at 10s, so this one is due at 70s. The 50s step reaches only 60s and must clear
  // nothing; the last 10s step does the single clear.
  ASSERT_TRUE(clipboard_->copy_sensitive_text("second", 60s));
  ASSERT_TRUE(clock_->advance(50s));  // the first copy's deadline
  EXPECT_EQ(text(), "second");
  ASSERT_TRUE(clock_->advance(10s));
  EXPECT_TRUE(memory_->is_empty());
  EXPECT_EQ(memory_->clears(), 1);
}

TEST_F(ClearingClipboardTest, AnotherApplicationsCopyIsLeftAlone) {
  ASSERT_TRUE(clipboard_->copy_sensitive_text("secret", 60s));
  memory_->place_text("someone else's text");
  // One second past the deadline. The clipboard no longer holds the service's own copy, so the
  // clear must be skipped.
  ASSERT_TRUE(clock_->advance(61s));
  EXPECT_EQ(text(), "someone else's text");
  EXPECT_EQ(memory_->clears(), 0);
}

TEST_F(ClearingClipboardTest, ClearNowClearsOnceAndCancelsTheDeadline) {
  memory_->place_text("ordinary");
  clipboard_->clear_clipboard_now();  // nothing pending: nothing happens
  EXPECT_EQ(text(), "ordinary");

  ASSERT_TRUE(clipboard_->copy_sensitive_text("secret", 60s));
  clipboard_->clear_clipboard_now();
  EXPECT_TRUE(memory_->is_empty());
  // Placed after the clear, this text must outlive 120s, twice the cancelled delay; a deadline
  // still pending would wipe it and raise the count to 2.
  memory_->place_text("copied later");
  ASSERT_TRUE(clock_->advance(120s));
  EXPECT_EQ(text(), "copied later");
  EXPECT_EQ(memory_->clears(), 1);
}

TEST_F(ClearingClipboardTest, PendingCopyStaysWhenTheServiceEnds) {
  ASSERT_TRUE(clipboard_->copy_sensitive_text("still here", 60s));
  clipboard_.reset();
  EXPECT_EQ(text(), "still here");
}

TEST_F(ClearingClipboardTest, FailedCopyReturnsTheErrorAndLeavesNothingPending) {
  memory_->place_text("before");
  memory_->fail_next_put(PlatformError::message("Could not write to the clipboard."));
  auto result = clipboard_->copy_sensitive_text("secret", 1s);
  ASSERT_FALSE(result);
  EXPECT_EQ(display_platform_error(result.error()), "Could not write to the clipboard.");
  // Goes past the 1s that was asked for: a deadline left behind by the failed copy would fall due
  // here.
  ASSERT_TRUE(clock_->advance(2s));
  EXPECT_EQ(text(), "before");
}

TEST_F(ClearingClipboardTest, ZeroAndHugeDurations) {
  ASSERT_TRUE(clipboard_->copy_sensitive_text("gone at once", 0ms));
  // Moves no time; it only waits until the clear thread has dealt with a deadline that equals the
  // present.
  ASSERT_TRUE(clock_->advance(0s));
  EXPECT_TRUE(memory_->is_empty());

  // Added unchecked to a nanosecond time, this duration would overflow, and a deadline wrapped
  // into the past would clear at once. The hundred years below are about 3.15e18 ns, which still
  // fits in 64 bits.
  ASSERT_TRUE(clipboard_->copy_sensitive_text("kept", std::chrono::milliseconds::max()));
  ASSERT_TRUE(clock_->advance(24h * 365 * 100));
  EXPECT_EQ(text(), "kept");
}

TEST_F(ClearingClipboardTest, ReadsPassThrough) {
  memory_->place_image(ClipboardImage{{0x89, 'P', 'N', 'G'}});
  EXPECT_EQ(clipboard_->read_clipboard_image()->bytes, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
  EXPECT_TRUE(clipboard_->read_clipboard_files().empty());
  memory_->place_files({"/tmp/a b.txt", "/tmp/c"});
  EXPECT_EQ(clipboard_->read_clipboard_files(),
            (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/c"}));
  EXPECT_FALSE(clipboard_->read_clipboard_text());
  memory_->place_text("plain");
  EXPECT_EQ(clipboard_->read_clipboard_text()->view(), "plain");
}

}  // namespace
}  // namespace tarnix::platform
