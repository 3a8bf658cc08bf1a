#include "platform/linux/capped_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/owned_fd.hpp"

namespace tarnix::platform {
namespace {

using posix::Fd;
using posix::last_error;

// Reads into [data, data + size) until it is full or the file ends; the
// count read, or the error.
std::error_code read_into(int fd, std::uint8_t* data, std::size_t size, std::size_t& filled) {
  filled = 0;
  while (filled < size) {
    const ssize_t n = ::read(fd, data + filled, size - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code pread_into(int fd, std::uint8_t* data, std::size_t size, off_t offset, std::size_t& filled) {
  filled = 0;
  while (filled < size) {
    const ssize_t n = ::pread(fd, data + filled, size - filled, offset + static_cast<off_t>(filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

// Reads the open file through a small buffer that stays in the cache,
// handing each piece to `take` (false stops it); `begin` gets the size found
// first, which the file may still outgrow or fall short of while it is read.
template <class Begin, class Take>
std::error_code read_through(int fd, std::uint64_t limit, Begin begin, Take take) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return last_error();
  const std::uint64_t expected = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  if (expected > limit) return std::make_error_code(std::errc::file_too_large);
  begin(expected);
  std::uint8_t buffer[65536];
  std::uint64_t total = 0;
  std::error_code ec;
  for (;;) {
    std::size_t n = 0;
    ec = read_into(fd, buffer, sizeof buffer, n);
    if (ec || n == 0) break;
    if (total + n > limit) {
      ec = std::make_error_code(std::errc::file_too_large);
      break;
    }
    total += n;
    if (!take(std::span<const std::uint8_t>(buffer, n)) || n < sizeof buffer) break;
  }
  secure_zero(buffer, sizeof buffer);
  return ec;
}

// The size read first reserves the output in one step, which is thus written
// once, not zero-filled first.
std::error_code read_capped(int fd, std::uint64_t limit, SecureBytes& out) {
  return read_through(
      fd, limit, [&](std::uint64_t size) { out.reserve(static_cast<std::size_t>(size)); },
      [&](std::span<const std::uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return true;
      });
}

}  // namespace

std::error_code read_file_capped(const std::filesystem::path& path, std::uint64_t limit, SecureBytes& out) {
  out.clear();
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  const std::error_code ec = read_capped(fd.get(), limit, out);
  if (ec) out.clear();
  return ec;
}

std::error_code read_file_pieces(const std::filesystem::path& path, std::uint64_t limit,
                                 const PieceReader& reader) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  return read_through(fd.get(), limit, reader.begin, reader.take);
}

std::error_code read_file_ends(const std::filesystem::path& path, std::size_t edge, std::uint64_t limit,
                               FileEnds& out) {
  out = FileEnds{};
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) <= 2 * static_cast<std::uint64_t>(edge)) {
    // Small (or not a plain file): read it whole.
    SecureBytes whole;
    if (auto ec = read_capped(fd.get(), limit, whole)) return ec;
    out.head.assign(whole.begin(), whole.end());
    out.size = whole.size();
    out.whole = true;
    return {};
  }
  out.size = static_cast<std::uint64_t>(info.st_size);
  if (out.size > limit) {
    out = FileEnds{};
    return std::make_error_code(std::errc::file_too_large);
  }
  out.head.resize(edge);
  out.tail.resize(edge);
  std::size_t head_read = 0;
  std::size_t tail_read = 0;
  std::error_code ec = pread_into(fd.get(), out.head.data(), edge, 0, head_read);
  if (!ec) ec = pread_into(fd.get(), out.tail.data(), edge, static_cast<off_t>(out.size - edge), tail_read);
  // A file that shrank meanwhile is not the file whose size was read: an
  // input/output fault rather than a guess.
  if (!ec && (head_read != edge || tail_read != edge)) ec = std::make_error_code(std::errc::io_error);
  if (ec) out = FileEnds{};
  return ec;
}

}  // namespace tarnix::platform
