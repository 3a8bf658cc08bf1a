#pragma once
// What the save worker does when a batch could not be written. The user is
// told why in words: a vault that would outgrow its size limit names both
// sizes and what frees room, once in a notice and then on the status line
// until a save gets through. A failure that may pass (a write error, a job
// that ended without a result) is tried again after a pause that grows from
// two seconds to a minute, for as long as the saves stay queued.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/controller/controller.hpp"
#include "desktop/controller/vault_writer.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kVaultFullTitle = "The vault is full";
inline constexpr std::chrono::milliseconds kFirstSaveRetryPause{2000};
inline constexpr std::chrono::milliseconds kLongestSaveRetryPause{60000};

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
std::string vault_full_status(std::uint64_t size, std::uint64_t limit);
std::string vault_full_message(std::uint64_t size, std::uint64_t limit);

// Shows the failure (status line; the vault-full notice once until a save
// gets through) and arms the retry when the failure may pass. Called with no
// lock held, after the worker stopped.
void report_save_failure(Controller& controller, const SaveFailure& failure);

// A batch was written: the next failure is told afresh and retried after the first pause.
void note_save_written(Controller& controller);

}  // namespace tarnix::desktop
