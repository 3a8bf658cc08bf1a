/*
 * Replaces files by writing a private temporary file beside the target, flushing it, and moving it
 * into place with one rename. The three public write functions share one routine and differ in
 * where the bytes come from and whether an existing target may be replaced. Renames, pauses and
 * random names go through the seams, while writing and flushing call the system directly. The swap
 * builds on the same retried rename and steps back through its moves when one fails.
 */
#include "platform/linux/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "core/util/private_files.hpp"
#include "core/util/random.hpp"
#include "platform/base/text.hpp"
#include "platform/linux/owned_fd.hpp"

namespace tarnix::platform {
namespace fs = std::filesystem;

namespace {

using posix::Fd;
using posix::last_error;

std::error_code system_rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

// Only EINVAL and ENOSYS lead to the link fallback. Other errors, EEXIST among them, are final and
// leave the source where it was.
std::error_code system_rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system without the flag: a hard link fails with EEXIST just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  ::unlink(from.c_str());
  return {};
}

std::uint64_t system_random64() {
  std::array<std::uint8_t, 8> bytes{};
  fill_random(bytes);
  std::uint64_t value = 0;
  // The first random byte ends up in the top eight bits; all 64 bits are filled.
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  // A write may accept fewer bytes than asked, so the span shrinks by what was taken: 100 bytes
  // with 60 written leaves 40 for the next round. An interrupted call is repeated with the span
  // unchanged.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

// Makes the rename itself durable. A failure here leaves the new content in
// place, so it is not reported as a failed write.
void fsync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync_fd(fd);
  ::close(fd);
}

}  // namespace

const AtomicFileSeams& system_atomic_file_seams() {
  static const AtomicFileSeams seams{
      .rename = system_rename,
      .is_sharing_error =
          [](std::error_code ec) {
            // Both the category and the value must match; an EBUSY code in another category is not
            // retried.
            return ec.category() == std::generic_category() && (ec.value() == EBUSY || ec.value() == ETXTBSY);
          },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .random64 = system_random64,
      .rename_no_replace = system_rename_no_replace,
  };
  return seams;
}

// For "notes.db" and the value 42 this gives ".notes.db.tmp-000000000000002a". The zero padding
// keeps the tail at 16 digits, which the recognizer below relies on; the 17th byte of the buffer
// holds the terminator.
std::string atomic_temp_file_name(const fs::path& target, std::uint64_t value) {
  std::string name = target.filename().native();
  if (name.empty() || !is_valid_utf8(name)) name = "file";
  char tail[17];
  std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(value));
  return "." + name + ".tmp-" + tail;
}

bool is_atomic_temp_file_name(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr std::size_t kDigits = 16;
  // The shortest match has 23 characters: the dot, one name character, five for the mark and 16
  // digits. This check also keeps the substr below from starting before the name.
  if (name.size() < 1 + 1 + kMark.size() + kDigits || name.front() != '.') return false;
  const std::string_view digits = name.substr(name.size() - kDigits);
  if (!std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return false;
  return name.substr(0, name.size() - kDigits).ends_with(kMark);
}

std::error_code rename_with_retry(const fs::path& from, const fs::path& to, const AtomicFileSeams& seams) {
  std::error_code ec;
  for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
    ec = seams.rename(from, to);
    // The last attempt returns its error without sleeping, so 21 attempts pause at most 20 times,
    // about 500 ms in total.
    if (!ec || !seams.is_sharing_error(ec) || attempt == kRenameAttempts) return ec;
    seams.sleep(kRenameRetryDelay);
  }
  return ec;
}

namespace {

PlatformStatus write_file_with(const fs::path& target, const AtomicFileProducer& produce, bool create_parent,
                               const AtomicFileSeams& seams, bool replace) {
  // A path such as "/" has a root but no relative part, so there is no file name to write to.
  if (target.empty() || target.relative_path().empty()) {
    return std::unexpected(PlatformError::message("Target path has no parent directory: " + target.string()));
  }
  // A bare file name lies in the current folder.
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");

  if (create_parent) {
    if (const std::error_code ec = create_private_folders(parent))
      return std::unexpected(PlatformError::io(ec));
  }

  // The temporary file sits in the target's own folder because rename cannot move a file across
  // file systems.
  const fs::path temp = parent / atomic_temp_file_name(target, seams.random64());
  Fd file(create_private_file_exclusive(temp));
  // Nothing was created when the open failed, so there is nothing to remove;
  // in particular a file of the same name that someone else made stays.
  if (file.get() < 0) return std::unexpected(PlatformError::io(last_error()));

  std::error_code ec =
      produce([fd = file.get()](std::span<const std::uint8_t> piece) { return write_all(fd, piece); });
  // The data must reach the disk before the rename. Otherwise a crash could leave the target's
  // name pointing at incomplete content.
  if (!ec) ec = fsync_fd(file.get());
  // The close runs even after an earlier failure, but its own error counts only when nothing
  // failed before it, so the first cause is what gets reported.
  const std::error_code close_ec = file.close();
  if (!ec) ec = close_ec;
  if (!ec) {
    if (replace) {
      ec = rename_with_retry(temp, target, seams);
    } else {
      // This move is tried once, without the retry loop. An empty seam falls back to the system's
      // version.
      ec = seams.rename_no_replace ? seams.rename_no_replace(temp, target)
                                   : system_rename_no_replace(temp, target);
    }
  }
  if (ec) {
    ::unlink(temp.c_str());
    return std::unexpected(PlatformError::io(ec));
  }
  fsync_folder(parent);
  return {};
}

}  // namespace

PlatformStatus write_file_atomically(const fs::path& target, std::span<const std::uint8_t> bytes,
                                     bool create_parent, const AtomicFileSeams& seams) {
  return write_file_with(
      target, [bytes](const AtomicPieceWriter& write) { return write(bytes); }, create_parent, seams, true);
}

PlatformStatus write_file_atomically_in_pieces(const fs::path& target, const AtomicFileProducer& produce,
                                               bool create_parent, const AtomicFileSeams& seams) {
  return write_file_with(target, produce, create_parent, seams, true);
}

PlatformStatus write_file_no_replace(const fs::path& target, std::span<const std::uint8_t> bytes,
                                     bool create_parent, const AtomicFileSeams& seams) {
  return write_file_with(
      target, [bytes](const AtomicPieceWriter& write) { return write(bytes); }, create_parent, seams, false);
}

// With A in first and B in second, the steps are: A to temp, B to first, A to second. Between the
// first two renames the name `first` does not exist, so the exchange as a whole is not atomic.
PlatformStatus swap_files(const fs::path& first, const fs::path& second, const fs::path& temp,
                          const AtomicFileSeams& seams) {
  {
    // The link itself is examined, so a dangling link left at the temporary path is removed too.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(temp, ec))) fs::remove(temp, ec);
  }
  if (auto ec = rename_with_retry(first, temp, seams)) return std::unexpected(PlatformError::io(ec));
  if (auto ec = rename_with_retry(second, first, seams)) {
    (void)rename_with_retry(temp, first, seams);
    return std::unexpected(PlatformError::io(ec));
  }
  // At this point first holds B and temp holds A. The undo must return B to second before A goes
  // back to first; the other order would overwrite B.
  if (auto ec = rename_with_retry(temp, second, seams)) {
    (void)rename_with_retry(first, second, seams);
    (void)rename_with_retry(temp, first, seams);
    return std::unexpected(PlatformError::io(ec));
  }
  for (const fs::path* p : {&first, &second}) {
    fsync_folder(p->has_parent_path() ? p->parent_path() : fs::path("."));
  }
  return {};
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to, const AtomicFileSeams& seams) {
  const std::error_code ec =
      seams.rename_no_replace ? seams.rename_no_replace(from, to) : system_rename_no_replace(from, to);
  // Only the destination's folder is flushed, and only after a successful move.
  if (!ec) fsync_folder(to.has_parent_path() ? to.parent_path() : fs::path("."));
  return ec;
}

}  // namespace tarnix::platform
