#include "core/records/notebook_state.hpp"

#include <array>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix {
namespace {

constexpr std::array<json::Field<NotebookState>, 3> kFields{{
    {"notes", json::Presence::required,
     [](json::Node n, NotebookState& s) { return json::read_list(n, s.notes, &read_note); }},
    {"sort", json::Presence::required, [](json::Node n, NotebookState& s) { return json::read(n, s.sort); }},
    {"sync", json::Presence::optional,
     [](json::Node n, NotebookState& s) { return json::read_with(n, s.sync, &read_sync_cursor); }},
}};

json::Value state_value(const NotebookState& state) {
  json::Value out;
  json::Array notes;
  notes.reserve(state.notes.size());
  for (const Note& note : state.notes) notes.push_back(note_to_value(note));
  out.set("notes", std::move(notes));
  out.set("sort", state.sort);
  if (state.sync) out.set("sync", sync_cursor_to_value(*state.sync));
  return out;
}

}  // namespace

NotebookState empty_notebook_state() {
  NotebookState state;
  state.sort = kDefaultNotebookSort;
  return state;
}

void write_notebook_state_json(const NotebookState& state, std::string& out) {
  json::TextWriter w(out);
  w.begin_object().key("notes").begin_array();
  for (const Note& note : state.notes) {
    w.before_nested();
    write_note_json(note, out);
    w.after_nested();
  }
  w.end_array().key("sort").string(state.sort);
  if (state.sync) {
    w.key("sync").before_nested();
    write_sync_cursor_json(*state.sync, out);
    w.after_nested();
  }
  w.end_object();
}

json::Value notebook_state_to_value(const NotebookState& state) {
  return state_value(state);
}

json::Value notebook_state_to_core_value(const NotebookState& state) {
  return state_value(state);
}

std::string encode_notebook_state_canonical(const NotebookState& state) {
  std::string out;
  json::write_canonical_json(notebook_state_to_core_value(state), /*escape_slash=*/true, out);
  return out;
}

std::expected<NotebookState, json::ReadError> read_notebook_state(json::Node node) {
  return json::read_record<NotebookState>(node, "NotebookState", kFields);
}

std::expected<NotebookState, json::ReadError> read_notebook_state_json(std::span<const std::uint8_t> bytes) {
  return json::read_json<NotebookState>(bytes, &read_notebook_state);
}

std::expected<NotebookState, json::ReadError> parse_notebook_state_text(std::span<const std::uint8_t> bytes) {
  return json::read_json<NotebookState>(bytes, &read_notebook_state);
}

std::expected<NotebookState, json::ReadError> read_notebook_state_text(std::string_view text) {
  return json::read_json<NotebookState>(text, &read_notebook_state);
}

std::expected<NotebookState, json::ReadError> notebook_state_from_value(const json::Value& value) {
  return json::read_value<NotebookState>(value, &read_notebook_state);
}

std::expected<NotebookState, json::ReadError> parse_notebook_state_reply(std::string_view text) {
  auto doc = json::parse_raw(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const json::Node root = doc->root();
  if (!root.is_string()) return std::unexpected(root.invalid_type("a string"));
  return json::read_json<NotebookState>(root.string(), &read_notebook_state);
}

}  // namespace tarnix
