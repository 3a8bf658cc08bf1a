#include "platform/linux/capped_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarnix::platform {

std::error_code read_file_capped(const std::filesystem::path& path, std::uint64_t limit, SecureBytes& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = {errno, std::generic_category()};
      break;
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      ec = std::make_error_code(std::errc::file_too_large);
      break;
    }
    out.insert(out.end(), buffer, buffer + n);
  }
  secure_zero(buffer, sizeof buffer);
  ::close(fd);
  if (ec) out.clear();
  return ec;
}

}  // namespace tarnix::platform
