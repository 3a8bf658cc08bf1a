#pragma once
// The two byte sources of a stored media object: its local file and its
// bucket object.

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "core/media/kept_media_files.hpp"
#include "core/media/media_file_io.hpp"
#include "core/media/media_format.hpp"
#include "core/s3/media_object_store.hpp"

namespace tarnix {

// The most one bucket read may ask for (8 MiB + 1 KiB).
inline constexpr std::uint64_t kMaxBucketMediaRead = 8'389'632;

class LocalMediaSource final : public MediaByteSource {
 public:
  explicit LocalMediaSource(media_io::UniqueFd file)
      : file_(std::make_shared<const media_io::UniqueFd>(std::move(file))) {}
  // A descriptor shared with other readers of the file (only pread is used).
  explicit LocalMediaSource(SharedMediaFile file) : file_(std::move(file)) {}
  std::expected<std::vector<std::uint8_t>, CoreError> read_media_range(std::uint64_t offset,
                                                                       std::uint64_t length) override;
  std::expected<void, CoreError> read_media_range_into(std::uint64_t offset,
                                                       std::span<std::uint8_t> out) override;
  // Takes the pieces in order on this thread while the next ones are read on
  // the read-ahead thread (see read_pieces_ahead); the kernel's read-ahead on
  // the descriptor keeps the disk ahead.
  std::expected<void, CoreError> read_media_range_pieces(std::uint64_t offset, std::span<std::uint8_t> out,
                                                         std::span<const std::size_t> piece_ends,
                                                         const PieceTake& take) override;

 private:
  SharedMediaFile file_;
};

class BucketMediaSource final : public MediaByteSource {
 public:
  BucketMediaSource(std::shared_ptr<const MediaObjectStore> remote, const MediaId& id)
      : remote_(std::move(remote)), id_(id) {}
  std::expected<std::vector<std::uint8_t>, CoreError> read_media_range(std::uint64_t offset,
                                                                       std::uint64_t length) override;

 private:
  std::shared_ptr<const MediaObjectStore> remote_;
  MediaId id_;
};

}  // namespace tarnix
