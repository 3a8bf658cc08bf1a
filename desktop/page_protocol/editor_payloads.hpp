#pragma once
// The notes the editor page hands over as command arguments. They arrive as
// in-memory JSON values (the framework parses every message first), so a
// repeated member cannot be seen (the last one wins) and an over-long array
// reads as "fewer elements in array".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read_error.hpp"
#include "core/json/value.hpp"
#include "core/records/note.hpp"

namespace tarnix::desktop {

// Argument "payload" of `editor_open_library`: the launch draft.
struct LaunchDraftPayload {
  std::optional<Note> note;  // "note": none when the draft was empty

  friend bool operator==(const LaunchDraftPayload&, const LaunchDraftPayload&) = default;
};

// Argument "payload" of `editor_save_note`: one edited note.
struct EditorNoteUpdate {
  Note note;         // "note": replaces the stored note with the same id
  std::string sort;  // "sort": the editor's list order

  friend bool operator==(const EditorNoteUpdate&, const EditorNoteUpdate&) = default;
};

// Argument "payload" of `editor_save`: the editor's whole list.
struct EditorFullSnapshot {
  std::vector<Note> notes;  // "notes"
  std::string sort;         // "sort"

  friend bool operator==(const EditorFullSnapshot&, const EditorFullSnapshot&) = default;
};

std::expected<LaunchDraftPayload, json::ReadError> launch_draft_from_value(const json::Value& value);
std::expected<EditorNoteUpdate, json::ReadError> editor_note_update_from_value(const json::Value& value);
std::expected<EditorFullSnapshot, json::ReadError> editor_full_snapshot_from_value(const json::Value& value);
std::expected<Note, json::ReadError> note_from_value(const json::Value& value);
std::expected<NoteVersion, json::ReadError> note_version_from_value(const json::Value& value);

// Texts the commands and the save worker put before a reader's message.
inline constexpr std::string_view kInvalidOpenLibraryPayload = "Invalid openLibrary payload: ";
inline constexpr std::string_view kInvalidFullSnapshotPayload = "Invalid full-snapshot save payload: ";
inline constexpr std::string_view kInvalidSingleNotePayload = "Invalid single-note save payload: ";
inline constexpr std::string_view kInvalidMigratedState = "Invalid migrated state JSON: ";
inline constexpr std::string_view kCouldNotEncodeState = "Could not encode state: ";
inline constexpr std::string_view kCouldNotEncodeInitialNotes = "Could not encode initial notes: ";
inline constexpr std::string_view kInvalidVaultPayloadStructure = "Invalid vault payload structure.";

// `prefix` followed by the reader's message.
std::string prefixed_read_error(std::string_view prefix, const json::ReadError& error);

}  // namespace tarnix::desktop
