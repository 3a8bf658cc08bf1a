/*
 * Gets the data folder ready in two passes: first its existence and mode, then a sweep for
 * leftover temporary files. The sweep recognizes them with the atomic writer's own name test, so
 * it has to run before any such write is in progress.
 */
#include "platform/linux/data_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/util/private_files.hpp"
#include "platform/linux/atomic_file.hpp"

namespace tarnix::platform {
namespace fs = std::filesystem;

namespace {

std::error_code errno_code() {
  return {errno, std::generic_category()};
}

}  // namespace

PlatformStatus prepare_data_folder(const fs::path& folder) {
  struct stat st {};
  // Only a missing path leads to creation. The mode comparison covers the setuid, setgid and
  // sticky bits too, and chmod is skipped when the mode already matches.
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(PlatformError::io(errno_code()));
    if (auto ec = create_private_folders(folder)) return std::unexpected(PlatformError::io(ec));
  } else if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(PlatformError::io(std::make_error_code(std::errc::not_a_directory)));
  } else if ((st.st_mode & 07777) != kPrivateFolderMode && ::chmod(folder.c_str(), kPrivateFolderMode) != 0) {
    return std::unexpected(PlatformError::io(errno_code()));
  }

  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status: a link is never followed, whatever its name.
    std::error_code kind_ec;
    // An entry whose kind cannot be read is skipped, whereas an error of the iteration itself
    // fails the call.
    if (!fs::is_regular_file(it->symlink_status(kind_ec)) || kind_ec) continue;
    if (!is_atomic_temp_file_name(it->path().filename().native())) continue;
    ::unlink(it->path().c_str());
  }
  if (ec) return std::unexpected(PlatformError::io(ec));
  return {};
}

}  // namespace tarnix::platform
