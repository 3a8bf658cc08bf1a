#pragma once
// The media code's view of the bucket: eight operations on media objects,
// including a resumable multipart upload.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/media_id.hpp"
#include "core/media/media_index.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

class MediaObjectStore {
 public:
  virtual ~MediaObjectStore() = default;

  // The stored size, or none when the object is missing (or its size unreadable).
  virtual std::expected<std::optional<std::uint64_t>, CoreError> head_media_object(
      const MediaId& id) const = 0;
  // `length` bytes from `first`; an empty result for length 0 without a request.
  virtual std::expected<std::vector<std::uint8_t>, CoreError> get_media_range(const MediaId& id,
                                                                              std::uint64_t first,
                                                                              std::uint64_t length) const = 0;
  // Create-only write of the whole object.
  virtual std::expected<void, CoreError> put_media_object(const MediaId& id,
                                                          std::span<const std::uint8_t> bytes) const = 0;
  // Starts a multipart upload and gives its upload id.
  virtual std::expected<std::string, CoreError> create_media_upload(const MediaId& id) const = 0;
  // Uploads one part and gives its ETag as sent (quotes included).
  virtual std::expected<std::string, CoreError> upload_media_part(
      const MediaId& id, std::string_view upload_id, std::uint32_t part_number,
      std::span<const std::uint8_t> bytes) const = 0;
  // The parts the bucket holds, or none when the upload no longer exists.
  virtual std::expected<std::optional<std::vector<UploadedPart>>, CoreError> list_media_upload_parts(
      const MediaId& id, std::string_view upload_id) const = 0;
  // Create-only completion; an object already there wins and this upload is aborted.
  virtual std::expected<void, CoreError> complete_media_upload(const MediaId& id, std::string_view upload_id,
                                                               std::span<const UploadedPart> parts) const = 0;
  // An upload that is gone counts as aborted.
  virtual std::expected<void, CoreError> abort_media_upload(const MediaId& id,
                                                            std::string_view upload_id) const = 0;
};

}  // namespace tarnix
