#pragma once
// Helpers of the media-object role of the bucket client (its operations are
// members of S3Client).

#include <cstddef>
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

class S3Client;

// A parts listing stops asking once it holds more than this many parts.
inline constexpr std::size_t kMaxListedParts = 10'000;
// ...and after this many pages, or when a part marker repeats.
inline constexpr std::size_t kMaxListPartsPages = 10'001;

// The CompleteMultipartUpload body: no declaration, no namespace, no spaces.
std::string complete_multipart_body(std::span<const UploadedPart> parts);

// list_media_upload_parts with a page cap of its own.
std::expected<std::optional<std::vector<UploadedPart>>, CoreError> list_media_upload_parts_paged(
    const S3Client& client, const MediaId& id, std::string_view upload_id, std::size_t max_pages);

}  // namespace tarnix
