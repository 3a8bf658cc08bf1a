#include "core/util/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tarnix {
namespace fs = std::filesystem;

std::error_code create_private_folders(const fs::path& folder) {
  // The missing folders, deepest first.
  std::vector<fs::path> missing;
  for (fs::path p = folder.lexically_normal(); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    if (errno != ENOENT) return {errno, std::generic_category()};
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolderMode) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: theirs to keep as it is
      return {errno, std::generic_category()};
    }
    // The umask may have taken bits from the owner too.
    if (::chmod(it->c_str(), kPrivateFolderMode) != 0) return {errno, std::generic_category()};
  }
  return {};
}

int create_private_file_exclusive(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return fd;
  if (::fchmod(fd, kPrivateFileMode) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace tarnix
