/*
 * Turns the JSON values the editor page sends into typed records. Each payload type has a table
 * that pairs a member's name with its presence rule and the function that reads it. The public
 * functions hand a node reader to json::read_value, and that reader runs the table through
 * json::read_record. A failure comes back as a ReadError, which callers can turn into a message
 * with a prefix.
 */
#include "desktop/page_protocol/editor_payloads.hpp"

#include <array>

#include "core/json/record_reader.hpp"

namespace tarnix::desktop {
namespace {

// Fills a Note that is already part of a larger record, using the same read_note as the other
// entry points, so a note is read alike in each payload.
json::Status read_note_member(json::Node node, Note& out) {
  return json::read_with(node, out, &read_note);
}

// The reader gets the optional itself, not a Note, so the member can stay empty when there is no
// draft.
constexpr std::array<json::Field<LaunchDraftPayload>, 1> kLaunchDraftFields{{
    // Null or missing in an object means no draft; the array form needs its element.
    {"note", json::Presence::optional_in_object,
     [](json::Node n, LaunchDraftPayload& p) { return json::read_with(n, p.note, &read_note); }},
}};

// Both members are required: a single-note save without its sort order is refused, not given a
// default.
constexpr std::array<json::Field<EditorNoteUpdate>, 2> kNoteUpdateFields{{
    {"note", json::Presence::required,
     [](json::Node n, EditorNoteUpdate& p) { return read_note_member(n, p.note); }},
    {"sort", json::Presence::required,
     [](json::Node n, EditorNoteUpdate& p) { return json::read(n, p.sort); }},
}};

// read_list applies read_note to the elements, so the list follows the same rules as a single
// note.
constexpr std::array<json::Field<EditorFullSnapshot>, 2> kFullSnapshotFields{{
    {"notes", json::Presence::required,
     [](json::Node n, EditorFullSnapshot& p) { return json::read_list(n, p.notes, &read_note); }},
    {"sort", json::Presence::required,
     [](json::Node n, EditorFullSnapshot& p) { return json::read(n, p.sort); }},
}};

std::expected<LaunchDraftPayload, json::ReadError> read_launch_draft(json::Node node) {
  return json::read_record<LaunchDraftPayload>(node, "LaunchDraftPayload", kLaunchDraftFields);
}
std::expected<EditorNoteUpdate, json::ReadError> read_note_update(json::Node node) {
  return json::read_record<EditorNoteUpdate>(node, "EditorNoteUpdate", kNoteUpdateFields);
}
std::expected<EditorFullSnapshot, json::ReadError> read_full_snapshot(json::Node node) {
  return json::read_record<EditorFullSnapshot>(node, "EditorFullSnapshot", kFullSnapshotFields);
}

}  // namespace

// The table readers work on json::Node, while commands hold a json::Value; read_value bridges the
// two here and in the functions below.
std::expected<LaunchDraftPayload, json::ReadError> launch_draft_from_value(const json::Value& value) {
  return json::read_value<LaunchDraftPayload>(value, &read_launch_draft);
}

std::expected<EditorNoteUpdate, json::ReadError> editor_note_update_from_value(const json::Value& value) {
  return json::read_value<EditorNoteUpdate>(value, &read_note_update);
}

std::expected<EditorFullSnapshot, json::ReadError> editor_full_snapshot_from_value(const json::Value& value) {
  return json::read_value<EditorFullSnapshot>(value, &read_full_snapshot);
}

std::expected<Note, json::ReadError> note_from_value(const json::Value& value) {
  return json::read_value<Note>(value, &read_note);
}

std::expected<NoteVersion, json::ReadError> note_version_from_value(const json::Value& value) {
  return json::read_value<NoteVersion>(value, &read_note_version);
}

// Reserving the exact sum means one allocation: the 24 bytes of "Could not encode state: " and a
// message of 10 give 34.
std::string prefixed_read_error(std::string_view prefix, const json::ReadError& error) {
  std::string out;
  out.reserve(prefix.size() + error.message.size());
  out.append(prefix).append(error.message);
  return out;
}

}  // namespace tarnix::desktop
