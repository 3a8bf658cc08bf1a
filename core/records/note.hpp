#pragma once
// Notes and their earlier versions: the records that hold note content.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"

namespace tarnix {

// An earlier version of a note. Members in declaration (= writing) order.
struct NoteVersion {
  std::string title;                  // "title", required
  std::string body;                   // "body", required (HTML)
  std::int64_t date = 0;              // "date", required, ms since the epoch
  std::optional<std::string> device;  // "device", optional

  friend bool operator==(const NoteVersion&, const NoteVersion&) = default;
};

struct Note {
  std::optional<std::string> id;                    // "id", optional
  std::string title;                                // "title", required
  std::string body;                                 // "body", required (HTML)
  std::int64_t created = 0;                         // "created", required, ms since the epoch
  std::int64_t updated = 0;                         // "updated", required, ms since the epoch
  std::optional<std::string> device;                // "device", optional
  std::optional<std::vector<NoteVersion>> history;  // "history", optional, newest first
  std::optional<json::Value> video;                 // "video", optional, any JSON value as read

  // All eight members; absent differs from empty; videos compare as JSON values.
  friend bool operator==(const Note&, const Note&) = default;
};

// Value path: an object with the present members (its text lists them by name).
json::Value note_to_value(const Note& note);
json::Value note_version_to_value(const NoteVersion& version);

// Text path: appends compact JSON with members in declaration order, absent
// optional members left out, "/" not escaped.
void write_note_json(const Note& note, std::string& out);
void write_note_version_json(const NoteVersion& version, std::string& out);

// Readers (object or array form; "struct Note", "struct Note with 8 elements",
// "struct NoteVersion", "struct NoteVersion with 4 elements").
std::expected<Note, json::ReadError> read_note(json::Node node);
std::expected<NoteVersion, json::ReadError> read_note_version(json::Node node);
// null gives none; anything else is read by read_note.
std::expected<std::optional<Note>, json::ReadError> read_optional_note(json::Node node);
// A JSON array of notes / versions, in order; the first failing element fails the list.
std::expected<std::vector<Note>, json::ReadError> read_note_list(json::Node node);
std::expected<std::vector<NoteVersion>, json::ReadError> read_note_version_list(json::Node node);

// Whole-input convenience readers (bytes or text; strict, 127 levels).
std::expected<Note, json::ReadError> read_note_json(std::string_view text);
std::expected<NoteVersion, json::ReadError> read_note_version_json(std::string_view text);

// Whether the first `count` elements of both lists are pairwise equal.
// Callers compare the lengths first; `count` must not exceed either length.
bool note_slices_equal(std::span<const Note> a, std::span<const Note> b, std::size_t count);
bool note_version_slices_equal(std::span<const NoteVersion> a, std::span<const NoteVersion> b,
                               std::size_t count);

// Diagnostic text: every member in declaration order, nothing shortened,
// absent members shown as absent, e.g.
//   Note { id: Some("n1"), title: "T", body: "B", created: 1, updated: 2,
//          device: None, history: None, video: None }
// (on one line).
std::string debug_note(const Note& note);
std::string debug_note_version(const NoteVersion& version);

}  // namespace tarnix
