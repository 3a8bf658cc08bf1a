#include "desktop/controller/save_failure.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "desktop/controller/save_batch.hpp"
#include "desktop/controller/save_queue.hpp"
#include "platform/runtime/clock.hpp"

namespace tarnix::desktop {

SaveFailure classify_save_failure(const std::optional<std::expected<void, VaultWriteError>>& result) {
  if (!result || *result) return SaveFailure{SaveFailure::Kind::WriteError, 0};
  const VaultWriteError& error = result->error();
  if (error.refused_size > 0) return SaveFailure{SaveFailure::Kind::TooLarge, error.refused_size};
  if (error.text.starts_with(kCouldNotWriteUpdatedVault))
    return SaveFailure{SaveFailure::Kind::WriteError, 0};
  return SaveFailure{SaveFailure::Kind::Refused, 0};
}

std::string megabytes_text(std::uint64_t bytes) {
  // Tenths, rounded down: a size just over the limit never reads as the limit.
  const std::uint64_t tenths = bytes * 10 / (1024 * 1024);
  char text[40];
  if (tenths < 10) {
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(bytes / 1024));
  } else if (tenths % 10 == 0) {
    std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(tenths / 10));
  } else {
    std::snprintf(text, sizeof text, "%llu.%llu MB", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
  }
  return text;
}

std::string vault_full_status(std::uint64_t size, std::uint64_t limit) {
  return "Not saved: the vault would be " + megabytes_text(size) + ", over its limit of " +
         megabytes_text(limit) + ". Your edits are still open.";
}

std::string vault_full_message(std::uint64_t size, std::uint64_t limit) {
  return "Your latest edits were not saved: with them the vault would be " + megabytes_text(size) +
         ", and a vault holds at most " + megabytes_text(limit) +
         ". Your edits are still open on the screen.\n\n"
         "Every saved version of a note keeps its own copy of each picture in it. To make room, delete a "
         "large "
         "picture, a note you no longer need, or a note's older versions (History, then Delete version). "
         "The next save then stores your edits.";
}

namespace {

void retry_saves(const std::weak_ptr<Controller>& weak) {
  auto controller = weak.lock();
  if (!controller) return;
  bool start = false;
  {
    auto state = controller->state().lock();
    state->save_retry_armed = false;
    if (!state->save_worker_running && !state->save_queue.empty() && state->open_ticket()) {
      state->save_worker_running = true;
      start = true;
    }
  }
  if (start) spawn_save_worker(*controller);
}

void arm_retry(Controller& controller) {
  std::chrono::milliseconds pause{0};
  {
    auto state = controller.state().lock();
    if (state->save_retry_armed) return;
    state->save_retry_pause = state->save_retry_pause.count() == 0
                                  ? kFirstSaveRetryPause
                                  : std::min(state->save_retry_pause * 2, kLongestSaveRetryPause);
    state->save_retry_armed = true;
    pause = state->save_retry_pause;
  }
  platform::Clock& clock =
      controller.services().clock ? *controller.services().clock : *platform::system_clock();
  (void)clock.call_after(pause, [weak = controller.weak_from_this()] { retry_saves(weak); });
}

boost::asio::awaitable<void> show_vault_full_notice(std::shared_ptr<DialogPort> port, std::string message) {
  DialogRequest request(NoticeDialog{std::string(kVaultFullTitle), std::move(message), false});
  (void)co_await port->request_dialog(std::move(request));
}

// The notice once per run of failures, and never over another flow's dialog
// or while the window is closing or locking (their own questions follow).
bool should_tell_vault_full(Controller& controller) {
  if (!controller.services().dialogs) return false;
  auto state = controller.state().lock();
  if (state->vault_full_told || state->closing || state->open_library_running ||
      state->vault_switch_in_progress || state->sensitive_display_open)
    return false;
  state->vault_full_told = true;
  return true;
}

}  // namespace

void report_save_failure(Controller& controller, const SaveFailure& failure) {
  if (failure.kind != SaveFailure::Kind::TooLarge) {
    controller.set_status(kCouldNotSaveNotes);
    if (failure.kind == SaveFailure::Kind::WriteError) arm_retry(controller);
    return;
  }
  const std::uint64_t limit = controller.services().vault_write_limit;
  controller.set_status_string(vault_full_status(failure.size, limit));
  if (should_tell_vault_full(controller)) {
    (void)controller.spawn_controller_task(
        show_vault_full_notice(controller.services().dialogs, vault_full_message(failure.size, limit)));
  }
}

void note_save_written(Controller& controller) {
  auto state = controller.state().lock();
  state->vault_full_told = false;
  state->save_retry_pause = std::chrono::milliseconds(0);
}

}  // namespace tarnix::desktop
