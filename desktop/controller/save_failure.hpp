#pragma once
// What the save worker does when a batch could not be written. The user is
// told why in words: a vault that would outgrow its size limit names both
// sizes, how much must be freed and what frees it, on the status line and in
// the page's vault-full notice (which never takes the keyboard) until a batch
// is written; the quit and lock questions then give that reason too. A
// failure that may pass (a write error, a job that ended without a result) is
// tried again: save_retry schedules it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_writer.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kVaultFullTitle = "The vault is full";

struct SaveFailure {
  enum class Kind {
    Refused,     // the payloads cannot be written as they are: a newer save may mend it
    TooLarge,    // the vault file would pass the size limit
    WriteError,  // the file could not be written, or the job ended without a result
  };
  Kind kind = Kind::Refused;
  std::uint64_t size = 0;  // TooLarge: the size the vault file would have had
};

// Nullopt stands for a job that ended without a result.
SaveFailure classify_save_failure(const std::optional<std::expected<void, VaultWriteError>>& result);

// Sizes as people read them: megabytes of 1,048,576 bytes with one decimal,
// rounded down; below one megabyte, whole kilobytes.
std::string megabytes_text(std::uint64_t bytes);
// What must be freed for a vault of `size` to fit in `limit`, rounded up: freeing
// that much is always enough.
std::string room_needed_text(std::uint64_t size, std::uint64_t limit);
std::string vault_full_status(std::uint64_t size, std::uint64_t limit);
std::string vault_full_message(std::uint64_t size, std::uint64_t limit);
// The reason given by "Quit anyway?" and by a lock that could not save.
std::string vault_full_quit_detail(std::uint64_t size, std::uint64_t limit);
std::string vault_full_lock_message(std::uint64_t size, std::uint64_t limit);

// The size the vault would have had when the last batch was refused for size;
// zero when none was refused since the last batch written.
std::uint64_t refused_vault_size(Controller& controller);

// Shows the failure (status line; for size, the page's vault-full notice) and
// arms the retry when the failure may pass. Called with no lock held, after
// the worker stopped.
void report_save_failure(Controller& controller, const SaveFailure& failure);

// A batch was written: the next failure is retried after the first pause, and
// the page hears that its saves went through (its vault-full notice goes).
void note_save_written(Controller& controller);

}  // namespace tarnix::desktop
