/*
 * Converts change records between the struct and JSON, and turns change ids into object names.
 * Writing builds a JSON value and then its canonical bytes; reading parses bytes to a node and
 * fills the struct through one field table. The table and the writer name the same five keys, so a
 * key changed in one must change in the other.
 */
#include "core/sync/change_record.hpp"

#include <array>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix {
namespace {

constexpr std::array<json::Field<ChangeRecord>, 5> kFields{{
    {"noteID", json::Presence::required,
     [](json::Node n, ChangeRecord& r) { return json::read(n, r.note_id); }},
    {"parent", json::Presence::optional,
     [](json::Node n, ChangeRecord& r) { return json::read(n, r.parent); }},
    {"parents", json::Presence::optional,
     [](json::Node n, ChangeRecord& r) { return json::read_opt_list(n, r.parents); }},
    {"note", json::Presence::optional,
     [](json::Node n, ChangeRecord& r) { return json::read_with(n, r.note, &read_note); }},
    {"resolvesConflict", json::Presence::optional,
     [](json::Node n, ChangeRecord& r) { return json::read(n, r.resolves_conflict); }},
}};

}  // namespace

json::Value change_record_to_value(const ChangeRecord& record) {
  json::Value out;
  out.set("noteID", record.note_id);
  if (record.parent) out.set("parent", *record.parent);
  // An empty list is still written, as "parents": [], so it gives other bytes, and another change
  // id, than an absent one.
  if (record.parents) {
    json::Array parents;
    parents.reserve(record.parents->size());
    for (const std::string& parent : *record.parents) parents.emplace_back(parent);
    out.set("parents", std::move(parents));
  }
  if (record.note) out.set("note", note_to_value(*record.note));
  // Tests presence, not the value: a stored false is written as false, which keeps the bytes of a
  // record that was read with it.
  if (record.resolves_conflict) out.set("resolvesConflict", *record.resolves_conflict);
  return out;
}

std::string encode_change_record_canonical(const ChangeRecord& record) {
  std::string out;
  json::write_canonical_json(change_record_to_value(record), /*escape_slash=*/true, out);
  return out;
}

std::expected<ChangeRecord, json::ReadError> read_change_record(json::Node node) {
  return json::read_record<ChangeRecord>(node, "ChangeRecord", kFields);
}

std::expected<ChangeRecord, json::ReadError> parse_change_record(std::span<const std::uint8_t> bytes) {
  return json::read_json<ChangeRecord>(bytes, &read_change_record);
}

// Names already in the set stay, and duplicates collapse. An id "ab" reserves 2 + 13 characters
// and becomes "ab.tarnixchange".
void change_ids_to_object_names(const std::set<std::string>& ids, std::set<std::string>& names) {
  for (const std::string& id : ids) {
    std::string name;
    name.reserve(id.size() + kChangeObjectExtension.size());
    name.append(id).append(kChangeObjectExtension);
    names.insert(std::move(name));
  }
}

}  // namespace tarnix
