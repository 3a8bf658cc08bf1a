// Reading an export from disk: the size cap first, then the whole file, then the reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/enex/enex_reader.hpp"

namespace tarnix {

std::expected<std::vector<Note>, CoreError> import_enex_file(const std::filesystem::path& path) {
  // Non-blocking so that a named pipe cannot hold the import at open().
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
  const auto too_large = [] {
    return CoreError::other(
        "The export file is larger than 256 MiB, the largest export that can be imported.");
  };
  if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > kMaxEnexFileBytes) {
    return std::unexpected(too_large());
  }

  // Read to the end, but never more than the cap: the file may grow meanwhile.
  std::string bytes;
  bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 64 * 1024);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kMaxEnexFileBytes) return std::unexpected(too_large());
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxEnexFileBytes + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kMaxEnexFileBytes) return std::unexpected(too_large());
  bytes.resize(filled);
  return parse_enex(bytes);
}

}  // namespace tarnix
