/*
 * Turns the media index and the media metadata into compact JSON and reads them back. Writing goes
 * key after key in code, while reading is driven by one table of fields per record. A read of
 * index bytes passes through the node reader to the entries, then to each entry, its unfinished
 * upload and that upload's parts; an error at one of these levels takes the place of the whole
 * result. The key texts in the tables and in the writers must stay equal, or saved text no longer
 * reads back.
 */
#include "core/media/media_index.hpp"

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix {
namespace {

using json::Field;
using json::Node;
using json::Presence;
using json::Status;

// "entries": an object of key -> entry; a repeated key keeps its later value.
Status read_entries(Node node, std::map<std::string, MediaEntry>& out) {
  if (!node.is_object()) return std::unexpected(node.invalid_type("a map"));
  // The members read replace whatever the map held before; nothing is merged.
  out.clear();
  for (const auto member : node.members()) {
    auto entry = read_media_entry(member.value);
    // One bad entry fails the whole map instead of being skipped. The key is not checked here, so
    // a key that is no media id still gets its entry.
    if (!entry) return std::unexpected(std::move(entry.error()));
    out.insert_or_assign(std::string(member.key), std::move(*entry));
  }
  return {};
}

constexpr Field<MediaIndex> kIndexFields[] = {
    {"entries", Presence::defaulted, [](Node n, MediaIndex& i) { return read_entries(n, i.entries); }},
};

// An entry without "size" or "lastAccess" is refused, while a missing "uploaded" or "local" leaves
// the member at its initial value, false and true.
constexpr Field<MediaEntry> kEntryFields[] = {
    {"size", Presence::required, json::read_member<&MediaEntry::size>},
    {"uploaded", Presence::defaulted, json::read_member<&MediaEntry::uploaded>},
    {"local", Presence::defaulted, json::read_member<&MediaEntry::local>},
    {"lastAccess", Presence::required, json::read_member<&MediaEntry::last_access>},
    {"upload", Presence::optional, json::read_member_with<&MediaEntry::upload, read_pending_upload>},
};

constexpr Field<PendingUpload> kUploadFields[] = {
    {"uploadId", Presence::required, json::read_member<&PendingUpload::upload_id>},
    {"parts", Presence::defaulted,
     [](Node n, PendingUpload& u) { return json::read_list(n, u.parts, read_uploaded_part); }},
};

constexpr Field<UploadedPart> kPartFields[] = {
    {"part", Presence::required, json::read_member<&UploadedPart::part>},
    {"etag", Presence::required, json::read_member<&UploadedPart::etag>},
    {"size", Presence::required, json::read_member<&UploadedPart::size>},
};

constexpr Field<MediaMeta> kMetaFields[] = {
    {"mime", Presence::required, json::read_member<&MediaMeta::mime>},
    {"name", Presence::required, json::read_member<&MediaMeta::name>},
};

void write_entry(json::TextWriter& w, const MediaEntry& entry) {
  w.begin_object();
  w.key("size").u64(entry.size);
  w.key("uploaded").boolean(entry.uploaded);
  w.key("local").boolean(entry.local);
  w.key("lastAccess").i64(entry.last_access);
  // The key is left out when no upload is pending, so reading the text gives an empty optional
  // again. A pending upload without finished parts still writes an empty "parts" array.
  if (entry.upload) {
    w.key("upload").begin_object();
    w.key("uploadId").string(entry.upload->upload_id);
    w.key("parts").begin_array();
    for (const UploadedPart& part : entry.upload->parts) {
      w.begin_object();
      w.key("part").u64(part.part);
      w.key("etag").string(part.etag);
      w.key("size").u64(part.size);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_object();
}

}  // namespace

// One local, not uploaded entry K of size 10, last used at 5, gives
// {"entries":{"K":{"size":10,"uploaded":false,"local":true,"lastAccess":5}}}. Map order makes
// equal indexes give equal text.
std::string encode_media_index_json(const MediaIndex& index) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object().key("entries").begin_object();
  for (const auto& [key, entry] : index.entries) {
    w.key(key);
    write_entry(w, entry);
  }
  w.end_object().end_object();
  return out;
}

std::string encode_media_meta_json(const MediaMeta& meta) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object().key("mime").string(meta.mime).key("name").string(meta.name).end_object();
  return out;
}

std::expected<MediaIndex, json::ReadError> read_media_index(Node node) {
  return json::read_record<MediaIndex>(node, "MediaIndex", kIndexFields);
}

std::expected<MediaMeta, json::ReadError> read_media_meta(Node node) {
  return json::read_record<MediaMeta>(node, "MediaMeta", kMetaFields);
}

std::expected<MediaEntry, json::ReadError> read_media_entry(Node node) {
  return json::read_record<MediaEntry>(node, "MediaEntry", kEntryFields);
}

std::expected<PendingUpload, json::ReadError> read_pending_upload(Node node) {
  return json::read_record<PendingUpload>(node, "PendingUpload", kUploadFields);
}

std::expected<UploadedPart, json::ReadError> read_uploaded_part(Node node) {
  return json::read_record<UploadedPart>(node, "UploadedPart", kPartFields);
}

// The cast picks the node overload, as both readers share one name.
std::expected<MediaIndex, json::ReadError> read_media_index(std::span<const std::uint8_t> bytes) {
  return json::read_json<MediaIndex>(bytes, static_cast<json::ReadFn<MediaIndex>>(read_media_index));
}

std::expected<MediaMeta, json::ReadError> read_media_meta(std::span<const std::uint8_t> bytes) {
  return json::read_json<MediaMeta>(bytes, static_cast<json::ReadFn<MediaMeta>>(read_media_meta));
}

}  // namespace tarnix
