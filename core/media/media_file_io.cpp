/*
 * Wraps POSIX file calls so that a failed call comes back as a CoreError made from errno and a
 * file opened here is owned by a UniqueFd. The read and write helpers take a plain descriptor,
 * leave its ownership with the caller and try again when a signal interrupts them. To replace a
 * file durably, write it, call sync_file, then rename_durably, which flushes the folder but not
 * the file's content.
 */
#include "core/media/media_file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace tarnix::media_io {

void UniqueFd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, CoreError> UniqueFd::close() {
  // Ownership is given up before the system call, so the destructor cannot close the same number
  // again after a failure. A second close finds -1 and succeeds.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(errno_error());
  return {};
}

// Call it directly after the failing call, before anything else can change errno. In the functions
// below the error is built before a local UniqueFd closes its file.
CoreError errno_error() {
  return CoreError::io(std::error_code(errno, std::generic_category()));
}

std::expected<UniqueFd, CoreError> create_private_file(const std::filesystem::path& path, bool readable) {
  const int flags = (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC;
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd) return std::unexpected(errno_error());
  // An older file of the same name may have other permissions.
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(errno_error());
  return fd;
}

std::expected<UniqueFd, CoreError> open_for_reading(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_error());
  return fd;
}

std::expected<void, CoreError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error());
    }
    // A write may take only part of the bytes: with 10 left and n = 4, the next pass writes the
    // other 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, CoreError> write_all_at(int fd, std::span<const std::uint8_t> bytes,
                                            std::uint64_t offset) {
  while (!bytes.empty()) {
    // pwrite does not move the file position, so a later write_all goes on from where it was.
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, CoreError> read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  while (!out.empty()) {
    const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error());
    }
    // pread gives 0 at the end of the file; without this exit the loop would never finish.
    if (n == 0) return std::unexpected(CoreError::io("unexpected end of file"));
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// An empty `out` also gives 0, which looks the same as the end of the file.
std::expected<std::size_t, CoreError> read_some(int fd, std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno_error());
  }
}

std::expected<std::uint64_t, CoreError> file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno_error());
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, CoreError> sync_file(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(errno_error());
  return {};
}

std::expected<void, CoreError> sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_error());
  return sync_file(fd.get());
}

std::expected<void, CoreError> rename_durably(const std::filesystem::path& from,
                                              const std::filesystem::path& to) {
  // An existing `to` is replaced. An error can also mean that the rename took effect and only the
  // folder flush failed.
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_error());
  return sync_folder(to.parent_path());
}

}  // namespace tarnix::media_io
