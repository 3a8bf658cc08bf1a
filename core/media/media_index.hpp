#pragma once
// The media index of one vault ("media-index.json") and the metadata sealed
// into a media object's header, with their compact JSON writers and readers.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"

namespace tarnix {

// One finished part of a multipart upload.
struct UploadedPart {
  std::uint32_t part = 0;  // from 1
  std::string etag;
  std::uint64_t size = 0;

  friend bool operator==(const UploadedPart&, const UploadedPart&) = default;
};

// An unfinished multipart upload of one object.
struct PendingUpload {
  std::string upload_id;
  std::vector<UploadedPart> parts;  // defaults to empty

  friend bool operator==(const PendingUpload&, const PendingUpload&) = default;
};

// One media object known to the store.
struct MediaEntry {
  std::uint64_t size = 0;        // stored object file length
  bool uploaded = false;         // defaults to false: the object is in the bucket
  bool local = true;             // defaults to true: the object file is on this device
  std::int64_t last_access = 0;  // ms since 1970-01-01 UTC
  std::optional<PendingUpload> upload;

  friend bool operator==(const MediaEntry&, const MediaEntry&) = default;
};

// Keys are media ids as 32 lower-case hex digits (any text is read); the map
// keeps them in ascending byte order, which is also the writing order.
struct MediaIndex {
  std::map<std::string, MediaEntry> entries;

  friend bool operator==(const MediaIndex&, const MediaIndex&) = default;
};

struct MediaMeta {
  std::string mime;
  std::string name;

  friend bool operator==(const MediaMeta&, const MediaMeta&) = default;
};

// Compact JSON text ("/" not escaped); an empty index is {"entries":{}}. Cannot fail.
std::string encode_media_index_json(const MediaIndex& index);
std::string encode_media_meta_json(const MediaMeta& meta);

// Whole byte buffers: one record (object or array form), then only white space.
// In "entries" a key given twice keeps its later value.
std::expected<MediaIndex, json::ReadError> read_media_index(std::span<const std::uint8_t> bytes);
std::expected<MediaMeta, json::ReadError> read_media_meta(std::span<const std::uint8_t> bytes);

// The same readers on a node, and the nested ones.
std::expected<MediaIndex, json::ReadError> read_media_index(json::Node node);
std::expected<MediaMeta, json::ReadError> read_media_meta(json::Node node);
std::expected<MediaEntry, json::ReadError> read_media_entry(json::Node node);
std::expected<PendingUpload, json::ReadError> read_pending_upload(json::Node node);
std::expected<UploadedPart, json::ReadError> read_uploaded_part(json::Node node);

}  // namespace tarnix
