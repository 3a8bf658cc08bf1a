#pragma once
// The two forms in which notes from before vaults existed are stored and
// handed on, until the editor page turns them into a notebook state.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/json/read_error.hpp"
#include "core/json/value.hpp"

namespace tarnix::desktop {

struct LegacyNotesPayload {
  std::vector<std::string> legacy_notes;  // "legacyNotes": one HTML text per note
  std::int64_t legacy_date = 0;           // "legacyDate": ms since 1970, the notes' created/updated time

  friend bool operator==(const LegacyNotesPayload&, const LegacyNotesPayload&) = default;
};

// The whole input as one LegacyNotesPayload (object or array form).
std::expected<LegacyNotesPayload, json::ReadError> parse_legacy_notes_payload(
    std::span<const std::uint8_t> bytes);
// The whole input as a JSON array of strings (the oldest payload form).
std::expected<std::vector<std::string>, json::ReadError> parse_string_list_json(
    std::span<const std::uint8_t> bytes);

// {"legacyDate":..., "legacyNotes":[...]} as a value (members in name order when written).
json::Value legacy_notes_to_value(const LegacyNotesPayload& payload);
// Compact JSON, "legacyNotes" first, then "legacyDate".
void write_legacy_notes_json(const LegacyNotesPayload& payload, std::string& out);

}  // namespace tarnix::desktop
