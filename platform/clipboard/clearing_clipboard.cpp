/*
 * Puts sensitive text on a clipboard backend and takes it off again after a delay. A copy stores
 * the backend's change number with a deadline in ClearState; the clear thread sleeps until that
 * deadline, takes the number and asks the backend to clear only that content. clear_clipboard_now
 * takes the same number early, so one side or the other clears a copy, not both. The mutex guards
 * the whole state, and backend calls are made with it released.
 */
#include "platform/clipboard/clearing_clipboard.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/base/thread_name.hpp"

namespace tarnix::platform {

// A plain mutex rather than Guarded because the clear thread waits on it with
// a condition variable. Nothing that can throw runs while it is held, so it
// cannot be left poisoned.
struct ClearingClipboard::ClearState {
  std::mutex mutex;
  std::condition_variable cv;
  // Set and reset together with deadline under the mutex; both empty means that nothing waits to
  // be cleared.
  std::optional<std::uint64_t> pending_change;
  std::optional<SchedulerClock::TimePoint> deadline;
  bool shutdown = false;
};

namespace {

constexpr std::string_view kThreadName = "tarnix-clipboard-clear";

void run_clear_loop(ClearingClipboard::ClearState& state, ClipboardBackend& backend, SchedulerClock& clock) {
  set_current_thread_name(kThreadName);
  for (;;) {
    std::optional<std::uint64_t> change;
    {
      std::unique_lock lock(state.mutex);
      for (;;) {
        // Tested before the deadline, so shutdown wins even over a copy that is already due.
        if (state.shutdown) return;
        // Checked again after every wake, since a wake may be spurious or come from a newer copy
        // that moved the deadline.
        if (state.deadline && clock.steady_now() >= *state.deadline) break;
        clock.wait_until(lock, state.cv, state.deadline.value_or(SchedulerClock::TimePoint::max()));
      }
      // Taking both fields under one lock leaves a copy stored after this with its own number and
      // deadline for the next round.
      state.deadline.reset();
      change.swap(state.pending_change);
    }
    if (change) backend.clear_if_unchanged(*change);
  }
}

}  // namespace

ClearingClipboard::ClearingClipboard(std::shared_ptr<ClipboardBackend> backend,
                                     std::shared_ptr<SchedulerClock> clock)
    : backend_(std::move(backend)), clock_(std::move(clock)), state_(std::make_shared<ClearState>()) {
  try {
    thread_ = std::thread(
        [state = state_, backend = backend_, clock = clock_] { run_clear_loop(*state, *backend, *clock); });
  } catch (const std::system_error&) {
    // Without the thread, sensitive copies are cleared only by clear_clipboard_now.
  }
}

ClearingClipboard::~ClearingClipboard() {
  {
    std::lock_guard lock(state_->mutex);
    state_->shutdown = true;
  }
  state_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

PlatformStatus ClearingClipboard::copy_sensitive_text(std::string_view text,
                                                      std::chrono::milliseconds clear_after) {
  auto change = backend_->put_sensitive_text(text);
  // On failure an earlier copy keeps its number and deadline.
  if (!change) return std::unexpected(change.error());
  const auto now = clock_->steady_now();
  // A huge duration must not overflow the time point into the past.
  const auto left = SchedulerClock::TimePoint::max() - now;
  // A negative delay means due at once. Cutting the remaining range to whole milliseconds keeps
  // now + wait within what the clock can hold.
  const auto wait = clear_after < std::chrono::milliseconds::zero()
                        ? SchedulerClock::TimePoint::duration::zero()
                        : std::chrono::duration_cast<SchedulerClock::TimePoint::duration>(
                              std::min<std::chrono::milliseconds>(
                                  clear_after, std::chrono::duration_cast<std::chrono::milliseconds>(left)));
  {
    std::lock_guard lock(state_->mutex);
    state_->pending_change = *change;
    state_->deadline = now + wait;
  }
  state_->cv.notify_all();
  return {};
}

void ClearingClipboard::clear_clipboard_now() {
  std::optional<std::uint64_t> change;
  {
    std::lock_guard lock(state_->mutex);
    state_->deadline.reset();
    change.swap(state_->pending_change);
  }
  if (change) backend_->clear_if_unchanged(*change);
}

std::optional<SecureString> ClearingClipboard::read_clipboard_text() {
  return backend_->read_text();
}

std::optional<ClipboardImage> ClearingClipboard::read_clipboard_image() {
  return backend_->read_image();
}

std::vector<std::filesystem::path> ClearingClipboard::read_clipboard_files() {
  return backend_->read_files();
}

}  // namespace tarnix::platform
