/*
 * Reads and writes the two JSON forms of old notes: a record of texts with one date, and a bare
 * list of texts. Each parser gives json::read_json the reader for its form and passes on its
 * result or error. The two output functions start from the same payload, one building a value in
 * memory and the other writing text directly.
 */
#include "desktop/page_protocol/legacy_payloads.hpp"

#include <array>

#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix::desktop {
namespace {

// Both members are required, so an empty list of notes must still be given as a list.
constexpr std::array<json::Field<LegacyNotesPayload>, 2> kFields{{
    {"legacyNotes", json::Presence::required,
     [](json::Node n, LegacyNotesPayload& p) { return json::read_list(n, p.legacy_notes); }},
    {"legacyDate", json::Presence::required,
     [](json::Node n, LegacyNotesPayload& p) { return json::read(n, p.legacy_date); }},
}};

std::expected<LegacyNotesPayload, json::ReadError> read_legacy(json::Node node) {
  return json::read_record<LegacyNotesPayload>(node, "LegacyNotesPayload", kFields);
}

std::expected<std::vector<std::string>, json::ReadError> read_string_list(json::Node node) {
  std::vector<std::string> out;
  // On an error the partly filled list is dropped and only the error goes back.
  if (json::Status s = json::read_list(node, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace

std::expected<LegacyNotesPayload, json::ReadError> parse_legacy_notes_payload(
    std::span<const std::uint8_t> bytes) {
  return json::read_json<LegacyNotesPayload>(bytes, &read_legacy);
}

std::expected<std::vector<std::string>, json::ReadError> parse_string_list_json(
    std::span<const std::uint8_t> bytes) {
  return json::read_json<std::vector<std::string>>(bytes, &read_string_list);
}

json::Value legacy_notes_to_value(const LegacyNotesPayload& payload) {
  json::Array notes;
  notes.reserve(payload.legacy_notes.size());
  for (const std::string& text : payload.legacy_notes) notes.emplace_back(text);
  json::Value out;
  out.set("legacyNotes", std::move(notes));
  // Kept as a signed integer, so a date before 1970 stays negative.
  out.set("legacyDate", json::Value::from_i64(payload.legacy_date));
  return out;
}

// One note "a" with date 5 gives {"legacyNotes":["a"],"legacyDate":5}; no notes give an empty
// array, not a missing member.
void write_legacy_notes_json(const LegacyNotesPayload& payload, std::string& out) {
  json::TextWriter w(out);
  w.begin_object().key("legacyNotes").begin_array();
  for (const std::string& text : payload.legacy_notes) w.string(text);
  w.end_array().key("legacyDate").i64(payload.legacy_date).end_object();
}

}  // namespace tarnix::desktop
