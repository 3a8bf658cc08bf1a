#pragma once
// Small POSIX file pieces of the media store: an owned descriptor, exact reads
// and writes, and flushing a folder after a rename so the move is durable.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>

#include "core/vault/core_error.hpp"

namespace tarnix::media_io {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset() noexcept;
  // Closes and reports the result (a delayed write error shows here).
  std::expected<void, CoreError> close();

 private:
  int fd_ = -1;
};

// The Io error of the current errno.
CoreError errno_error();

// Creates (or truncates) a file readable and writable by its owner only.
std::expected<UniqueFd, CoreError> create_private_file(const std::filesystem::path& path, bool readable);
std::expected<UniqueFd, CoreError> open_for_reading(const std::filesystem::path& path);

std::expected<void, CoreError> write_all(int fd, std::span<const std::uint8_t> bytes);
std::expected<void, CoreError> write_all_at(int fd, std::span<const std::uint8_t> bytes,
                                            std::uint64_t offset);
// Fills `out` from `offset`; an end of file before it is full is Io.
std::expected<void, CoreError> read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);
// One read of up to out.size() bytes, repeated when interrupted; 0 at the end.
std::expected<std::size_t, CoreError> read_some(int fd, std::span<std::uint8_t> out);
std::expected<std::uint64_t, CoreError> file_size(int fd);

std::expected<void, CoreError> sync_file(int fd);
// Flushes a folder so that renames into it survive a crash.
std::expected<void, CoreError> sync_folder(const std::filesystem::path& folder);
// Renames within one folder, then flushes that folder.
std::expected<void, CoreError> rename_durably(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

}  // namespace tarnix::media_io
