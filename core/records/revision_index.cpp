/*
 * Turns the sync engine's revision index into compact JSON text or a json::Value tree, and reads
 * it back from a parsed node. The index functions hand each change to the matching entry function,
 * so the form of an entry is settled in one place. Reading goes through two field tables, whose
 * member names and order match what the writers and the tree builders produce. A failed read comes
 * back as a ReadError, never as a half-filled index.
 */
#include "core/records/revision_index.hpp"

#include <array>

#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "core/records/map_reading.hpp"

namespace tarnix {
namespace {

// read_map takes a plain function for its values, so this gives json::read on a string that shape.
json::Status read_string_member(json::Node node, std::string& out) {
  return json::read(node, out);
}

// Adapts the expected-returning entry reader to the Status form read_map needs for its values.
json::Status read_entry_member(json::Node node, RevisionIndexEntry& out) {
  return json::read_with(node, out, &read_revision_index_entry);
}

// A member added here must also go into the text writer and the value builder, in the same place.
// As all three are required, an index stored without a new required member would no longer read.
constexpr std::array<json::Field<RevisionIndexEntry>, 3> kEntryFields{{
    {"noteID", json::Presence::required,
     [](json::Node n, RevisionIndexEntry& e) { return json::read(n, e.note_id); }},
    {"parents", json::Presence::required,
     [](json::Node n, RevisionIndexEntry& e) { return json::read_list(n, e.parents); }},
    {"hasNote", json::Presence::required,
     [](json::Node n, RevisionIndexEntry& e) { return json::read(n, e.has_note); }},
}};

// The two maps differ only in the function that reads one value: a plain string for a seed, a
// whole entry for a change.
constexpr std::array<json::Field<RevisionIndex>, 3> kIndexFields{{
    {"version", json::Presence::required,
     [](json::Node n, RevisionIndex& r) { return json::read(n, r.version); }},
    {"seeds", json::Presence::required,
     [](json::Node n, RevisionIndex& r) { return sync_detail::read_map(n, r.seeds, &read_string_member); }},
    {"changes", json::Presence::required,
     [](json::Node n, RevisionIndex& r) { return sync_detail::read_map(n, r.changes, &read_entry_member); }},
}};

}  // namespace

// An entry without parents still gets "parents":[], because the reader requires the member.
void write_revision_index_entry_json(const RevisionIndexEntry& entry, std::string& out) {
  json::TextWriter w(out);
  w.begin_object().key("noteID").string(entry.note_id).key("parents").begin_array();
  for (const std::string& parent : entry.parents) w.string(parent);
  w.end_array().key("hasNote").boolean(entry.has_note).end_object();
}

void write_revision_index_json(const RevisionIndex& index, std::string& out) {
  json::TextWriter w(out);
  w.begin_object().key("version").i64(index.version).key("seeds").begin_object();
  for (const auto& [seed, note_id] : index.seeds) w.key(seed).string(note_id);
  w.end_object().key("changes").begin_object();
  for (const auto& [change_id, entry] : index.changes) {
    // The entry is written by a second writer on the same buffer, which w cannot see. The
    // before_nested and after_nested calls around it keep w's own state right for the next key.
    w.key(change_id).before_nested();
    write_revision_index_entry_json(entry, out);
    w.after_nested();
  }
  w.end_object().end_object();
}

json::Value revision_index_entry_to_value(const RevisionIndexEntry& entry) {
  json::Value out;
  out.set("noteID", entry.note_id);
  json::Array parents;
  parents.reserve(entry.parents.size());
  for (const std::string& parent : entry.parents) parents.emplace_back(parent);
  out.set("parents", std::move(parents));
  out.set("hasNote", entry.has_note);
  return out;
}

json::Value revision_index_to_value(const RevisionIndex& index) {
  json::Value out;
  out.set("version", json::Value::from_i64(index.version));
  json::Object seeds;
  // The keys come from a std::map, so they are distinct and emplace drops none of them.
  for (const auto& [seed, note_id] : index.seeds) seeds.emplace(seed, note_id);
  out.set("seeds", std::move(seeds));
  json::Object changes;
  for (const auto& [change_id, entry] : index.changes)
    changes.emplace(change_id, revision_index_entry_to_value(entry));
  out.set("changes", std::move(changes));
  return out;
}

std::expected<RevisionIndexEntry, json::ReadError> read_revision_index_entry(json::Node node) {
  return json::read_record<RevisionIndexEntry>(node, "RevisionIndexEntry", kEntryFields);
}

std::expected<RevisionIndex, json::ReadError> read_revision_index(json::Node node) {
  return json::read_record<RevisionIndex>(node, "RevisionIndex", kIndexFields);
}

std::expected<std::optional<RevisionIndex>, json::ReadError> read_optional_revision_index(json::Node node) {
  // Null is handled before the record reader, which would otherwise be asked to find required
  // members in it. No index is a success with an empty optional, while a malformed one is an
  // error.
  if (node.is_null()) return std::optional<RevisionIndex>{};
  auto index = read_revision_index(node);
  if (!index) return std::unexpected(std::move(index.error()));
  return std::optional<RevisionIndex>(std::move(*index));
}

}  // namespace tarnix
