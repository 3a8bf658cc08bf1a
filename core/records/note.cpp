/*
 * Converts notes and their versions between JSON and the record structs, compares runs of them and
 * prints them for diagnostics. Reading is driven by two field tables that pair each member name
 * with a presence rule and a reader, and the list, optional and whole-text readers all end in the
 * same two record readers. Writing has two separate paths: one builds a json::Value here, the
 * other appends text through the notebook text writer. A member added to a record therefore has to
 * be added to its table, its value builder and its debug form, and the text writer must agree.
 */
#include "core/records/note.hpp"

#include "core/records/notebook_text.hpp"

#include <array>

#include "core/json/debug_form.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix {
namespace {

using json::Node;
using json::Presence;

// The optional member lands in a std::optional, so a missing device stays distinct from an empty
// one.
constexpr std::array<json::Field<NoteVersion>, 4> kVersionFields{{
    {"title", Presence::required, [](Node n, NoteVersion& v) { return json::read(n, v.title); }},
    {"body", Presence::required, [](Node n, NoteVersion& v) { return json::read(n, v.body); }},
    {"date", Presence::required, [](Node n, NoteVersion& v) { return json::read(n, v.date); }},
    {"device", Presence::optional, [](Node n, NoteVersion& v) { return json::read(n, v.device); }},
}};

// History elements go through read_note_version, so a version nested in a note follows the same
// table as one read alone.
constexpr std::array<json::Field<Note>, 8> kNoteFields{{
    {"id", Presence::optional, [](Node n, Note& v) { return json::read(n, v.id); }},
    {"title", Presence::required, [](Node n, Note& v) { return json::read(n, v.title); }},
    {"body", Presence::required, [](Node n, Note& v) { return json::read(n, v.body); }},
    {"created", Presence::required, [](Node n, Note& v) { return json::read(n, v.created); }},
    {"updated", Presence::required, [](Node n, Note& v) { return json::read(n, v.updated); }},
    {"device", Presence::optional, [](Node n, Note& v) { return json::read(n, v.device); }},
    {"history", Presence::optional,
     [](Node n, Note& v) { return json::read_opt_list(n, v.history, &read_note_version); }},
    {"video", Presence::optional, [](Node n, Note& v) { return json::read(n, v.video); }},
}};

std::string debug_version(const NoteVersion& v) {
  return json::DebugForm("NoteVersion")
      .text("title", v.title)
      .text("body", v.body)
      .number("date", v.date)
      .optional_text("device", v.device)
      .finish();
}

}  // namespace

// A missing device adds no key at all, rather than a null.
json::Value note_version_to_value(const NoteVersion& version) {
  json::Object o;
  o.emplace("title", version.title);
  o.emplace("body", version.body);
  o.emplace("date", version.date);
  if (version.device) o.emplace("device", *version.device);
  return json::Value(std::move(o));
}

json::Value note_to_value(const Note& note) {
  json::Object o;
  if (note.id) o.emplace("id", *note.id);
  o.emplace("title", note.title);
  o.emplace("body", note.body);
  o.emplace("created", note.created);
  o.emplace("updated", note.updated);
  if (note.device) o.emplace("device", *note.device);
  // Tests presence, not size: a history that is present but empty is written as [], so it does not
  // turn into an absent one, which operator== would treat as different.
  if (note.history) {
    json::Array history;
    history.reserve(note.history->size());
    for (const NoteVersion& v : *note.history) history.push_back(note_version_to_value(v));
    o.emplace("history", std::move(history));
  }
  if (note.video) o.emplace("video", *note.video);
  return json::Value(std::move(o));
}

void write_note_version_json(const NoteVersion& version, std::string& out) {
  write_note_version_text(version, out);
}

void write_note_json(const Note& note, std::string& out) {
  write_note_text(note, out);
}

std::expected<NoteVersion, json::ReadError> read_note_version(Node node) {
  return json::read_record<NoteVersion>(node, "NoteVersion", kVersionFields);
}

std::expected<Note, json::ReadError> read_note(Node node) {
  return json::read_record<Note>(node, "Note", kNoteFields);
}

// Keeps three outcomes apart: an error, a successful read holding no note, and a successful read
// holding one. Callers have to check the outer expected before the inner optional.
std::expected<std::optional<Note>, json::ReadError> read_optional_note(Node node) {
  if (node.is_null()) return std::optional<Note>();
  auto note = read_note(node);
  if (!note) return std::unexpected(std::move(note.error()));
  return std::optional<Note>(std::move(*note));
}

std::expected<std::vector<Note>, json::ReadError> read_note_list(Node node) {
  std::vector<Note> notes;
  // The list is filled in a local, so on failure the notes read so far are dropped with it and the
  // caller gets only the error.
  if (json::Status s = json::read_list(node, notes, &read_note); !s)
    return std::unexpected(std::move(s.error()));
  return notes;
}

std::expected<std::vector<NoteVersion>, json::ReadError> read_note_version_list(Node node) {
  std::vector<NoteVersion> versions;
  if (json::Status s = json::read_list(node, versions, &read_note_version); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return versions;
}

std::expected<Note, json::ReadError> read_note_json(std::string_view text) {
  return json::read_json<Note>(text, &read_note);
}

std::expected<NoteVersion, json::ReadError> read_note_version_json(std::string_view text) {
  return json::read_json<NoteVersion>(text, &read_note_version);
}

// There is no bounds check, so `count` is the only limit on the indexing. Elements past it are
// ignored: with a count of 2, two lists of three that differ only in the last note are equal. A
// count of 0 gives true without touching either list.
bool note_slices_equal(std::span<const Note> a, std::span<const Note> b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool note_version_slices_equal(std::span<const NoteVersion> a, std::span<const NoteVersion> b,
                               std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

std::string debug_note_version(const NoteVersion& version) {
  return debug_version(version);
}

// History and video are turned into text first, because they go into the form as ready-made raw
// text while the plain members are passed directly. The optionals carry absence through: no
// history leaves the optional unset, an empty one becomes "[]".
std::string debug_note(const Note& note) {
  std::optional<std::string> history;
  if (note.history) {
    history.emplace("[");
    for (std::size_t i = 0; i < note.history->size(); ++i) {
      // The separator goes before each version but the first, so two versions give "[", first, ",
      // ", second, "]" with nothing trailing.
      if (i) history->append(", ");
      history->append(debug_version((*note.history)[i]));
    }
    history->push_back(']');
  }
  std::optional<std::string> video;
  if (note.video) video = json::value_text(*note.video);
  return json::DebugForm("Note")
      .optional_text("id", note.id)
      .text("title", note.title)
      .text("body", note.body)
      .number("created", note.created)
      .number("updated", note.updated)
      .optional_text("device", note.device)
      .optional_raw("history", history)
      .optional_raw("video", video)
      .finish();
}

}  // namespace tarnix
