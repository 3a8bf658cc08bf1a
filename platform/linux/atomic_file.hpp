#pragma once
// Whole-file writes that a reader sees either completely old or completely new,
// and the exchange of two files with undo.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/atomic_writer.hpp"
#include "platform/base/errors.hpp"

namespace tarnix::platform {

// The points where tests take over: the rename itself, which of its errors count
// as a passing sharing conflict worth retrying, the pause between attempts and
// the random tail of temporary names.
struct AtomicFileSeams {
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<bool(std::error_code)> is_sharing_error;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::uint64_t()> random64;
  // The rename that refuses to replace an existing target (EEXIST); empty
  // means the system's.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename_no_replace;
};

// The real system: rename(2), EBUSY and ETXTBSY as passing conflicts, a real sleep.
const AtomicFileSeams& system_atomic_file_seams();

inline constexpr int kRenameAttempts = 21;
inline constexpr std::chrono::milliseconds kRenameRetryDelay{25};

// "." + file name + ".tmp-" + 16 lower-case hex digits; "file" stands in for a
// missing or non-UTF-8 file name.
std::string atomic_temp_file_name(const std::filesystem::path& target, std::uint64_t value);

// Whether a file name has the form atomic_temp_file_name gives.
bool is_atomic_temp_file_name(std::string_view name);

// Rename, retried while the error is a sharing conflict (at most 21 attempts, 25 ms apart).
std::error_code rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                                  const AtomicFileSeams& seams);

// Writes the bytes to a new temporary file beside the target (created
// exclusively, mode 0600), flushes it to disk, renames it over the target and
// flushes the folder. With create_parent the missing folders are made first,
// mode 0700.
PlatformStatus write_file_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                     bool create_parent,
                                     const AtomicFileSeams& seams = system_atomic_file_seams());

// The same steps for a file written in pieces: `produce` hands each piece to
// the writer it is given, which answers the write's error. An error from
// either (or from `produce` itself, which stops) leaves the target as it was
// and removes the temporary file. For a large file that is encoded as it is
// written, so that it is never held whole.
using AtomicPieceWriter = std::function<std::error_code(std::span<const std::uint8_t> piece)>;
using AtomicFileProducer = std::function<std::error_code(const AtomicPieceWriter& write)>;
PlatformStatus write_file_atomically_in_pieces(const std::filesystem::path& target,
                                               const AtomicFileProducer& produce, bool create_parent,
                                               const AtomicFileSeams& seams = system_atomic_file_seams());

// As write_file_atomically, but the final move never replaces a file: when
// the target exists (or appears meanwhile) nothing is written and the error
// is EEXIST. For files whose loss cannot be undone, like a new main vault.
PlatformStatus write_file_no_replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                     bool create_parent,
                                     const AtomicFileSeams& seams = system_atomic_file_seams());

// Moves `from` to `to` unless `to` exists (then EEXIST and nothing moves),
// through the seam's no-replace rename when it has one; the folder is
// flushed after a move.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                                  const AtomicFileSeams& seams = system_atomic_file_seams());

// Exchanges the contents of two files through the temporary path, undoing its
// own steps when one fails.
PlatformStatus swap_files(const std::filesystem::path& first, const std::filesystem::path& second,
                          const std::filesystem::path& temp,
                          const AtomicFileSeams& seams = system_atomic_file_seams());

// The AtomicWriter service on this system: write_file_atomically with the given seams.
class SystemAtomicWriter final : public AtomicWriter {
 public:
  explicit SystemAtomicWriter(const AtomicFileSeams& seams = system_atomic_file_seams()) : seams_(seams) {}
  PlatformStatus write_file_atomically(const std::filesystem::path& target,
                                       std::span<const std::uint8_t> bytes, bool create_parent) override {
    return platform::write_file_atomically(target, bytes, create_parent, seams_);
  }

 private:
  AtomicFileSeams seams_;
};

}  // namespace tarnix::platform
