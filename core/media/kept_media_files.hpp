#pragma once
// The object files read last, kept open between range reads. Playback asks
// for a video range after range; a descriptor that stays open keeps the
// kernel's read-ahead going from one range into the next, where a new
// descriptor would start it over and leave the first chunk of every range
// waiting for the disk alone.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/media/media_file_io.hpp"
#include "core/media/media_id.hpp"
#include "core/util/guarded.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

using SharedMediaFile = std::shared_ptr<const media_io::UniqueFd>;

class KeptMediaFiles {
 public:
  // A few videos playing side by side.
  static constexpr std::size_t kCapacity = 4;

  // The file at `path`: the kept descriptor of `id` while `path` still names
  // the file it was opened on, else a new descriptor, which is kept in place
  // of the least recently used one. When `path` cannot be opened, the error
  // of opening it, and no descriptor of `id` stays kept.
  std::expected<SharedMediaFile, CoreError> open(const MediaId& id, const std::filesystem::path& path);
  // Stops keeping the descriptor of `id` (its file is about to be removed);
  // readers that still hold it close it when they are done.
  void forget(const MediaId& id);
  std::size_t size() const;

 private:
  struct Kept {
    MediaId id;
    SharedMediaFile file;
    dev_t device;
    ino_t inode;
  };
  mutable Guarded<std::vector<Kept>> kept_;  // the least recently used first
};

}  // namespace tarnix
