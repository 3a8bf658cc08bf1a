#pragma once
// The plaintext of one change object in the bucket: the new content of one
// note, or its deletion, with the revisions it was made on. Written only as
// canonical JSON, from which the change object's id is derived.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"
#include "core/records/note.hpp"

namespace tarnix {

// The extension of a change object's name; the name is the change id followed by it.
inline constexpr std::string_view kChangeObjectExtension = ".tarnixchange";

struct ChangeRecord {
  std::string note_id;                              // "noteID"
  std::optional<std::string> parent;                // "parent"
  std::optional<std::vector<std::string>> parents;  // "parents"; absent differs from empty
  std::optional<Note> note;                         // "note"; none records a deletion
  std::optional<bool> resolves_conflict;            // "resolvesConflict"; kept as read, never set here

  friend bool operator==(const ChangeRecord&, const ChangeRecord&) = default;
};

// Members "noteID", then "parent", "parents", "note", "resolvesConflict" only
// when present. The caller writes the value canonically with "/" escaped.
json::Value change_record_to_value(const ChangeRecord& record);
// The canonical bytes of `record` ("/" escaped): the exact bytes that are
// sealed and from which the change id is derived.
std::string encode_change_record_canonical(const ChangeRecord& record);

// Object form (only "noteID" required) or array form of one to five elements.
std::expected<ChangeRecord, json::ReadError> read_change_record(json::Node node);
// The whole input is one change record; canonical order is not required.
std::expected<ChangeRecord, json::ReadError> parse_change_record(std::span<const std::uint8_t> bytes);

// Adds to `names` the object name of every id in `ids` (the id unchanged,
// followed by ".tarnixchange"); ids are not validated.
void change_ids_to_object_names(const std::set<std::string>& ids, std::set<std::string>& names);

}  // namespace tarnix
