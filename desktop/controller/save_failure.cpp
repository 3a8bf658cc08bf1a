/*
 * Sorts a failed vault write into one of three kinds and acts on it. A file over the size limit
 * has its size stored in the controller's state and explained to the user with the room to free;
 * other failures show the general status, and plain write errors also arm a retry. A later
 * successful write clears the stored size and resets the retry. The texts for the page, quitting
 * and locking share the same size formatting.
 */
#include "desktop/controller/save_failure.hpp"

#include <cstdio>

#include "desktop/controller/save_batch.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/save_retry.hpp"

namespace tarnix::desktop {

SaveFailure classify_save_failure(const std::optional<std::expected<void, VaultWriteError>>& result) {
  // No result at all counts as a write error, so it is retried.
  if (!result || *result) return SaveFailure{SaveFailure::Kind::WriteError, 0};
  const VaultWriteError& error = result->error();
  // Tested before the text, since the batch puts the same could-not-write prefix on a file refused
  // for its size, which would otherwise be retried as a write error.
  if (error.refused_size > 0) return SaveFailure{SaveFailure::Kind::TooLarge, error.refused_size};
  if (error.text.starts_with(kCouldNotWriteUpdatedVault))
    return SaveFailure{SaveFailure::Kind::WriteError, 0};
  return SaveFailure{SaveFailure::Kind::Refused, 0};
}

namespace {

// Tenths of a megabyte, or whole kilobytes below one megabyte, as text.
std::string size_text(std::uint64_t bytes, bool round_up) {
  constexpr std::uint64_t kMegabyte = 1024 * 1024;
  // Adding one byte less than a megabyte before dividing rounds up. For 1.25 MB the tenths are 12
  // rounded down and 13 rounded up, giving "1.2 MB" or "1.3 MB".
  const std::uint64_t tenths = (bytes * 10 + (round_up ? kMegabyte - 1 : 0)) / kMegabyte;
  char text[40];
  // The unit is chosen after rounding: 1000000 bytes give 9 tenths rounded down, shown as "976
  // KB", but 10 tenths rounded up, shown as "1 MB".
  if (tenths < 10) {
    const std::uint64_t kilobytes = (bytes + (round_up ? 1023 : 0)) / 1024;
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(kilobytes));
  } else if (tenths % 10 == 0) {
    std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(tenths / 10));
  } else {
    std::snprintf(text, sizeof text, "%llu.%llu MB", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
  }
  return text;
}

// A clause without a full stop, since each text using it carries the sentence on or ends it
// itself.
constexpr std::string_view kWaysToFreeRoom =
    "delete a large picture, a note you no longer need, or a note's older versions (History, then "
    "Delete version)";

}  // namespace

// Rounded down: a size just over the limit never reads as the limit.
std::string megabytes_text(std::uint64_t bytes) {
  return size_text(bytes, false);
}

std::string room_needed_text(std::uint64_t size, std::uint64_t limit) {
  // Rounded up so that freeing the stated amount is enough: one byte over reads "1 KB". The
  // comparison keeps the unsigned subtraction from wrapping when the size is within the limit,
  // which gives "0 KB".
  return size_text(size > limit ? size - limit : 0, true);
}

// The figures need not subtract exactly: 11.25 MB against a limit of 10 MB reads as 11.2 MB, with
// 1.3 MB to free.
std::string vault_full_status(std::uint64_t size, std::uint64_t limit) {
  return "Not saved: the vault would be " + megabytes_text(size) + ", over its limit of " +
         megabytes_text(limit) + ". Free at least " + room_needed_text(size, limit) +
         " to store your edits, which are still open.";
}

std::string vault_full_message(std::uint64_t size, std::uint64_t limit) {
  return "Your latest edits are not in the vault: with them it would be " + megabytes_text(size) +
         ", over its limit of " + megabytes_text(limit) + ". Free at least " + room_needed_text(size, limit) +
         ": " + std::string(kWaysToFreeRoom) +
         ", as each version keeps its own copy of its pictures. Your edits stay open and are stored as soon "
         "as there is room.";
}

std::string vault_full_quit_detail(std::uint64_t size, std::uint64_t limit) {
  return "Your latest edits are not in the vault: with them it would be " + megabytes_text(size) +
         ", over its limit of " + megabytes_text(limit) +
         ", so their save was refused. To keep them, free at least " + room_needed_text(size, limit) +
         " first: " + std::string(kWaysToFreeRoom) + ". They are then stored.";
}

std::string vault_full_lock_message(std::uint64_t size, std::uint64_t limit) {
  return "Your latest edits are not in the vault: with them it would be " + megabytes_text(size) +
         ", over its limit of " + megabytes_text(limit) + ". Free at least " + room_needed_text(size, limit) +
         ": " + std::string(kWaysToFreeRoom) + ". Your edits are then stored, and the vault can be locked.";
}

std::uint64_t refused_vault_size(Controller& controller) {
  return controller.state().lock()->refused_vault_size;
}

void report_save_failure(Controller& controller, const SaveFailure& failure) {
  if (failure.kind != SaveFailure::Kind::TooLarge) {
    controller.set_status(kCouldNotSaveNotes);
    // A refused save gets the status but no retry from here.
    if (failure.kind == SaveFailure::Kind::WriteError) arm_save_retry(controller);
    return;
  }
  const std::uint64_t limit = controller.services().vault_write_limit;
  // The lock lasts for this statement only, so the status and the page are updated without it.
  controller.state().lock()->refused_vault_size = failure.size;
  controller.set_status_string(vault_full_status(failure.size, limit));
  // In the page, beside the note: a dialog would take the keys of the person
  // typing when the refusal comes.
  if (controller.services().ui)
    controller.services().ui->show_vault_full(kVaultFullTitle, vault_full_message(failure.size, limit));
}

void note_save_written(Controller& controller) {
  // Zero stands for no refusal, as classification reports a refused size only when it is above
  // zero.
  controller.state().lock()->refused_vault_size = 0;
  reset_save_retry(controller);
  if (controller.services().ui) controller.services().ui->show_vault_full({}, {});
}

}  // namespace tarnix::desktop
