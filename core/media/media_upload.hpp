#pragma once
// Moves one stored object into the vault's bucket: one PUT up to 16 MiB,
// otherwise a multipart upload of 16 MiB parts that resumes from the parts
// the bucket already holds. The bucket only ever sees the sealed file.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>

#include "core/media/media_store.hpp"
#include "core/s3/media_object_store.hpp"

namespace tarnix {

inline constexpr std::uint64_t kMediaSinglePutLimit = 16'777'216;
inline constexpr std::uint64_t kMediaPartSize = 16'777'216;

// (bytes done, bytes in total), counted in stored-file bytes.
using MediaUploadProgress = std::function<void(std::uint64_t, std::uint64_t)>;

std::expected<void, CoreError> upload_media_object(MediaStore& store, const MediaObjectStore& remote,
                                                   const MediaId& id, const std::atomic<bool>& cancel,
                                                   const MediaUploadProgress& progress);

// Starts a multipart upload and records it in the index before any part is sent.
std::expected<PendingUpload, CoreError> start_media_multipart_upload(MediaStore& store,
                                                                     const MediaObjectStore& remote,
                                                                     const MediaId& id);

}  // namespace tarnix
