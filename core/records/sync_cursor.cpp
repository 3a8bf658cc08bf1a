/*
 * Writes the sync cursor as compact JSON text or as a json::Value tree, and reads it back through
 * field tables. The cursor functions pass each note's version to the version functions and the
 * revision index to those of its own module. Optional members are left out when absent, so absence
 * survives a round trip. Notes and applied ids come from ordered containers, so equal cursors give
 * equal text.
 */
#include "core/records/sync_cursor.hpp"

#include <array>

#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "core/records/map_reading.hpp"

namespace tarnix {
namespace {

// Gives read_sync_version the Status form that read_map calls for each value under "notes".
json::Status read_version_member(json::Node node, SyncVersion& out) {
  return json::read_with(node, out, &read_sync_version);
}

// The list is read whole before out is replaced, so a bad element leaves out as it was. Order and
// repeats are lost: ["b","a","b"] becomes the set a, b and is written back as ["a","b"].
json::Status read_string_set(json::Node node, std::set<std::string>& out) {
  std::vector<std::string> list;
  if (json::Status s = json::read_list(node, list); !s) return s;
  out = std::set<std::string>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  return {};
}

// Only "revisions" may be missing. Its own lambda reads an optional list, which keeps a missing
// list apart from an empty one.
constexpr std::array<json::Field<SyncVersion>, 4> kSyncVersionFields{{
    {"noteID", json::Presence::required, json::read_member<&SyncVersion::note_id>},
    {"revision", json::Presence::required, json::read_member<&SyncVersion::revision>},
    {"digest", json::Presence::required, json::read_member<&SyncVersion::digest>},
    {"revisions", json::Presence::optional,
     [](json::Node n, SyncVersion& v) { return json::read_opt_list(n, v.revisions); }},
}};

// "revisionIndex" is optional, so a cursor that lacks it still reads.
constexpr std::array<json::Field<SyncCursor>, 4> kCursorFields{{
    {"checkpoint", json::Presence::required, json::read_member<&SyncCursor::checkpoint>},
    {"notes", json::Presence::required,
     [](json::Node n, SyncCursor& c) { return sync_detail::read_map(n, c.notes, &read_version_member); }},
    {"applied", json::Presence::required,
     [](json::Node n, SyncCursor& c) { return read_string_set(n, c.applied); }},
    {"revisionIndex", json::Presence::optional,
     json::read_member_with<&SyncCursor::revision_index, read_revision_index>},
}};

// Takes any sized container of strings, as it serves both the vector of revisions and the set of
// applied ids. The texts are copied, so the cursor stays intact.
json::Array string_array(const auto& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.emplace_back(text);
  return out;
}

}  // namespace

void write_sync_version_json(const SyncVersion& version, std::string& out) {
  json::TextWriter w(out);
  w.begin_object()
      .key("noteID")
      .string(version.note_id)
      .key("revision")
      .string(version.revision)
      .key("digest")
      .string(version.digest);
  // Tests presence, not emptiness: a present empty list is written as "revisions":[], an absent
  // one leaves no key.
  if (version.revisions) {
    w.key("revisions").begin_array();
    for (const std::string& revision : *version.revisions) w.string(revision);
    w.end_array();
  }
  w.end_object();
}

void write_sync_cursor_json(const SyncCursor& cursor, std::string& out) {
  json::TextWriter w(out);
  w.begin_object().key("checkpoint").string(cursor.checkpoint).key("notes").begin_object();
  for (const auto& [note_id, version] : cursor.notes) {
    // The version's own writer appends to the same buffer, so w has to be told where that nested
    // value starts and ends.
    w.key(note_id).before_nested();
    write_sync_version_json(version, out);
    w.after_nested();
  }
  w.end_object().key("applied").begin_array();
  for (const std::string& id : cursor.applied) w.string(id);
  w.end_array();
  if (cursor.revision_index) {
    w.key("revisionIndex").before_nested();
    // Goes straight into out without a temporary string, so the caller's buffer is the one place
    // this function puts the index text.
    write_revision_index_json(*cursor.revision_index, out);
    w.after_nested();
  }
  w.end_object();
}

json::Value sync_version_to_value(const SyncVersion& version) {
  json::Value out;
  out.set("noteID", version.note_id);
  out.set("revision", version.revision);
  out.set("digest", version.digest);
  if (version.revisions) out.set("revisions", string_array(*version.revisions));
  return out;
}

json::Value sync_cursor_to_value(const SyncCursor& cursor) {
  json::Value out;
  out.set("checkpoint", cursor.checkpoint);
  json::Object notes;
  // The map key and the version's own note_id are both kept: the key names the member, the other
  // becomes "noteID" inside it.
  for (const auto& [note_id, version] : cursor.notes) notes.emplace(note_id, sync_version_to_value(version));
  out.set("notes", std::move(notes));
  out.set("applied", string_array(cursor.applied));
  if (cursor.revision_index) out.set("revisionIndex", revision_index_to_value(*cursor.revision_index));
  return out;
}

std::expected<SyncVersion, json::ReadError> read_sync_version(json::Node node) {
  return json::read_record<SyncVersion>(node, "SyncVersion", kSyncVersionFields);
}

std::expected<SyncCursor, json::ReadError> read_sync_cursor(json::Node node) {
  return json::read_record<SyncCursor>(node, "SyncCursor", kCursorFields);
}

}  // namespace tarnix
