#pragma once
// The sync engine's local index of every revision it knows: the seed revisions
// it gave the notes of a bucket checkpoint and one entry per change object.
// It is stored only inside a sync cursor, so it is written and read only as
// part of one.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"

namespace tarnix {

// What the index knows of one change object.
struct RevisionIndexEntry {
  std::string note_id;               // "noteID"
  std::vector<std::string> parents;  // "parents": sorted, each once (as the sync engine fills it)
  bool has_note = false;             // "hasNote": false for a deletion

  friend bool operator==(const RevisionIndexEntry&, const RevisionIndexEntry&) = default;
};

struct RevisionIndex {
  std::int32_t version = 0;                           // "version": 2 for every index the engine builds
  std::map<std::string, std::string> seeds;           // "seeds": seed revision id -> note id
  std::map<std::string, RevisionIndexEntry> changes;  // "changes": change id -> entry

  friend bool operator==(const RevisionIndex&, const RevisionIndex&) = default;
};

// Compact JSON text, no white space: "version", "seeds", "changes"; the map
// members in ascending byte order of their keys. Cannot fail.
void write_revision_index_json(const RevisionIndex& index, std::string& out);
// "noteID", "parents", "hasNote".
void write_revision_index_entry_json(const RevisionIndexEntry& entry, std::string& out);

json::Value revision_index_to_value(const RevisionIndex& index);
json::Value revision_index_entry_to_value(const RevisionIndexEntry& entry);

// Object or array form; all members required. A key repeated inside "seeds" or
// "changes" is no error: the later value wins.
std::expected<RevisionIndex, json::ReadError> read_revision_index(json::Node node);
std::expected<RevisionIndexEntry, json::ReadError> read_revision_index_entry(json::Node node);
// JSON null gives none.
std::expected<std::optional<RevisionIndex>, json::ReadError> read_optional_revision_index(json::Node node);

}  // namespace tarnix
