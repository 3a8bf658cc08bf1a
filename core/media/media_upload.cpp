/*
 * Carries one sealed object from the local store to the bucket and keeps the store's index in
 * step. upload_media_object first settles the cases that need no transfer, then sends a small file
 * whole and a larger one part by part. The parts reached so far are saved in the index after each
 * one sent, so a later call can continue the same upload. An entry is marked uploaded only once
 * the bucket holds the whole object.
 */
#include "core/media/media_upload.hpp"

#include <algorithm>
#include <vector>

namespace tarnix {

std::expected<PendingUpload, CoreError> start_media_multipart_upload(MediaStore& store,
                                                                     const MediaObjectStore& remote,
                                                                     const MediaId& id) {
  auto upload_id = remote.create_media_upload(id);
  if (!upload_id) return std::unexpected(std::move(upload_id.error()));
  PendingUpload upload{std::move(*upload_id), {}};
  if (auto recorded = store.update_media_entry(id, upload); !recorded)
    return std::unexpected(std::move(recorded.error()));
  return upload;
}

std::expected<void, CoreError> upload_media_object(MediaStore& store, const MediaObjectStore& remote,
                                                   const MediaId& id, const std::atomic<bool>& cancel,
                                                   const MediaUploadProgress& progress) {
  auto report = [&](std::uint64_t done, std::uint64_t total) {
    if (progress) progress(done, total);
  };
  const std::optional<MediaEntry> entry = store.get_media_entry(id);
  if (entry && entry->uploaded) return {};

  auto file = store.open_media_file(id);
  if (!file) return std::unexpected(std::move(file.error()));
  auto measured = media_io::file_size(file->get());
  if (!measured) return std::unexpected(std::move(measured.error()));
  const std::uint64_t size = *measured;

  // An earlier run may have stored the object but stopped before marking it. Equal size settles
  // that without sending anything; a different size is an error, and the object in the bucket is
  // left as it is.
  auto head = remote.head_media_object(id);
  if (!head) return std::unexpected(std::move(head.error()));
  if (*head) {
    if (**head != size) return std::unexpected(CoreError(CoreErrorKind::SyncInvalidRevision));
    if (auto marked = store.mark_media_uploaded(id, size); !marked) return marked;
    report(size, size);
    return {};
  }

  if (size <= kMediaSinglePutLimit) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (auto read = media_io::read_exact_at(file->get(), bytes, 0); !read) return read;
    if (auto put = remote.put_media_object(id, bytes); !put) return put;
    if (auto marked = store.mark_media_uploaded(id, size); !marked) return marked;
    report(size, size);
    return {};
  }

  PendingUpload upload;
  if (entry && entry->upload) {
    // The bucket's own list of parts is used, not the one in the index. An empty answer leads to a
    // new upload with no parts, while a failed request ends the call.
    auto listed = remote.list_media_upload_parts(id, entry->upload->upload_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    if (*listed) {
      upload.upload_id = entry->upload->upload_id;
      upload.parts = std::move(**listed);
    } else {
      auto started = start_media_multipart_upload(store, remote, id);
      if (!started) return std::unexpected(std::move(started.error()));
      upload = std::move(*started);
    }
  } else {
    auto started = start_media_multipart_upload(store, remote, id);
    if (!started) return std::unexpected(std::move(started.error()));
    upload = std::move(*started);
  }

  // Rounds up, so 40,000,000 bytes make three parts: two full ones and a last one of 6,445,568
  // bytes.
  const std::uint64_t count = (size + kMediaPartSize - 1) / kMediaPartSize;
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t number = 1; number <= count; ++number) {
    // Checked between parts only: a part being sent is finished and recorded first, and the next
    // call resumes after it.
    if (cancel.load()) return std::unexpected(CoreError::other("Cancelled."));
    const std::uint64_t offset = (number - 1) * kMediaPartSize;
    const std::uint64_t length = std::min(size - offset, kMediaPartSize);
    const auto part = static_cast<std::uint32_t>(number);
    // The size must match too, and the etag must be present because completing the upload needs
    // it.
    const bool done = std::any_of(upload.parts.begin(), upload.parts.end(), [&](const UploadedPart& p) {
      return p.part == part && p.size == length && !p.etag.empty();
    });
    if (!done) {
      bytes.resize(static_cast<std::size_t>(length));
      if (auto read = media_io::read_exact_at(file->get(), bytes, offset); !read) return read;
      auto etag = remote.upload_media_part(id, upload.upload_id, part, bytes);
      if (!etag) return std::unexpected(std::move(etag.error()));
      // Drops an entry that failed the test above, so the list keeps one entry for this number.
      std::erase_if(upload.parts, [&](const UploadedPart& p) { return p.part == part; });
      upload.parts.push_back({part, std::move(*etag), length});
      if (auto recorded = store.update_media_entry(id, upload); !recorded) return recorded;
    }
    // Skipped parts are reported as well, so a resumed upload's progress still climbs to the full
    // size.
    report(offset + length, size);
  }

  // S3 wants the parts in ascending order, but a part sent again was appended behind later ones
  // the bucket already listed.
  std::stable_sort(upload.parts.begin(), upload.parts.end(),
                   [](const UploadedPart& a, const UploadedPart& b) { return a.part < b.part; });
  std::erase_if(upload.parts, [&](const UploadedPart& p) { return p.part > count; });
  if (auto completed = remote.complete_media_upload(id, upload.upload_id, upload.parts); !completed)
    return completed;
  return store.mark_media_uploaded(id, size);
}

}  // namespace tarnix
