/*
 * Reuses open descriptors of media files, at most one kept per id. A request compares the device
 * and inode its path names now with those of the kept entry; on a mismatch it opens the file with
 * the lock released, then stores the new descriptor, dropping the front entry when full.
 */
#include "core/media/kept_media_files.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tarnix {

std::expected<SharedMediaFile, CoreError> KeptMediaFiles::open(const MediaId& id,
                                                               const std::filesystem::path& path) {
  struct stat named {};
  const bool exists = ::stat(path.c_str(), &named) == 0;
  {
    auto kept = kept_.lock();
    const auto found = std::find_if(kept->begin(), kept->end(), [&](const Kept& k) { return k.id == id; });
    if (found != kept->end()) {
      if (exists && found->device == named.st_dev && found->inode == named.st_ino) {
        // With entries 1, 2, 3 and 1 found, the order becomes 2, 3, 1.
        std::rotate(found, found + 1, kept->end());  // now the most recent
        return kept->back().file;
      }
      kept->erase(found);  // removed or replaced since
    }
  }
  auto opened = media_io::open_for_reading(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  struct stat status {};
  // Taken from the descriptor, since the path may name another file than at the first stat.
  if (::fstat(opened->get(), &status) != 0) return std::unexpected(media_io::errno_error());
  auto file = std::make_shared<const media_io::UniqueFd>(std::move(*opened));
  auto kept = kept_.lock();
  std::erase_if(*kept, [&](const Kept& k) { return k.id == id; });  // another reader's, meanwhile
  if (kept->size() >= kCapacity) kept->erase(kept->begin());
  kept->push_back({id, file, status.st_dev, status.st_ino});
  return file;
}

void KeptMediaFiles::forget(const MediaId& id) {
  std::erase_if(*kept_.lock(), [&](const Kept& k) { return k.id == id; });
}

std::size_t KeptMediaFiles::size() const {
  return kept_.lock()->size();
}

}  // namespace tarnix
