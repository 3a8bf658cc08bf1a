#include "core/records/notebook_state.hpp"

#include "core/records/notebook_text.hpp"

#include <array>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"
#include "core/util/large_buffer.hpp"
#include "core/util/secure.hpp"

namespace tarnix {
namespace {

constexpr std::array<json::Field<NotebookState>, 3> kFields{{
    {"notes", json::Presence::required,
     [](json::Node n, NotebookState& s) { return json::read_list(n, s.notes, &read_note); }},
    {"sort", json::Presence::required, [](json::Node n, NotebookState& s) { return json::read(n, s.sort); }},
    {"sync", json::Presence::optional,
     [](json::Node n, NotebookState& s) { return json::read_with(n, s.sync, &read_sync_cursor); }},
}};

// "ownChanges" is a member of the object form only: the array form keeps its
// three elements. Read after the record, so the record's own rules come first;
// given twice it is refused as every other member.
constexpr std::string_view kOwnChangesMember = "ownChanges";

std::expected<void, json::ReadError> read_own_changes_member(json::Node node, NotebookState& state) {
  if (!node.is_object()) return {};
  bool seen = false;
  for (const json::Member& member : node.members()) {
    if (member.key != kOwnChangesMember) continue;
    if (seen) return std::unexpected(json::detail::duplicate_field(member.value, kOwnChangesMember));
    seen = true;
    if (member.value.is_null()) continue;
    if (auto read = json::read_list(member.value, state.own_changes); !read) return read;
  }
  return {};
}

json::Array own_changes_value(const std::vector<std::string>& ids) {
  json::Array out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.emplace_back(id);
  return out;
}

json::Value state_value(const NotebookState& state) {
  json::Value out;
  json::Array notes;
  notes.reserve(state.notes.size());
  for (const Note& note : state.notes) notes.push_back(note_to_value(note));
  out.set("notes", std::move(notes));
  out.set("sort", state.sort);
  if (state.sync) out.set("sync", sync_cursor_to_value(*state.sync));
  if (!state.own_changes.empty()) out.set("ownChanges", own_changes_value(state.own_changes));
  return out;
}

}  // namespace

NotebookState empty_notebook_state() {
  NotebookState state;
  state.sort = kDefaultNotebookSort;
  return state;
}

void write_notebook_state_json(const NotebookState& state, std::string& out) {
  // One buffer of about the final size, advised onto huge pages when large.
  // Grown from empty, the text would be copied through buffers of twice the
  // size each, every page of them faulted in afresh, and the plaintext left
  // unzeroed in each buffer given up.
  const std::size_t expected = out.size() + notebook_json_estimate(state);
  if (out.capacity() < expected) reserve_large(out, expected);
  write_notebook_text(state, out);
}

namespace {

// Calls `f` on every text of the cursor: map keys, versions, the index.
template <class F>
void for_each_cursor_text(const SyncCursor& cursor, F&& f) {
  f(cursor.checkpoint);
  for (const auto& [id, version] : cursor.notes) {
    f(id);
    f(version.note_id);
    f(version.revision);
    f(version.digest);
    if (version.revisions)
      for (const std::string& revision : *version.revisions) f(revision);
  }
  for (const std::string& id : cursor.applied) f(id);
  if (cursor.revision_index) {
    for (const auto& [seed, note] : cursor.revision_index->seeds) {
      f(seed);
      f(note);
    }
    for (const auto& [change, entry] : cursor.revision_index->changes) {
      f(change);
      f(entry.note_id);
      for (const std::string& parent : entry.parents) f(parent);
    }
  }
}

// Calls `f` on every text of the note but its video.
template <class F>
void for_each_note_text(const Note& note, F&& f) {
  if (note.id) f(*note.id);
  f(note.title);
  f(note.body);
  if (note.device) f(*note.device);
  if (note.history) {
    for (const NoteVersion& version : *note.history) {
      f(version.title);
      f(version.body);
      if (version.device) f(*version.device);
    }
  }
}

void wipe_text(const std::string& text) noexcept {
  // Map keys are const; their bytes still belong to the node being released.
  auto& owned = const_cast<std::string&>(text);
  secure_zero(owned.data(), owned.capacity());
}

// More than the compact JSON of texts (each byte escaped to at most six
// characters) and of the member names, punctuation and numbers around them.
struct JsonBound {
  std::size_t bytes = 256;
  void operator()(const std::string& text) noexcept { bytes += 6 * text.size() + 64; }
};

std::size_t cursor_json_bound(const SyncCursor& cursor) {
  JsonBound bound;
  for_each_cursor_text(cursor, bound);
  return bound.bytes;
}

// About the compact JSON of the notebook: its texts and, for each, room for
// its member name and a few escapes, and for each note its numbers and
// punctuation. Texts with many escapes make the writer grow past it.
struct JsonEstimate {
  std::size_t bytes = 256;
  void operator()(const std::string& text) noexcept { bytes += text.size() + text.size() / 32 + 16; }
};

}  // namespace

std::size_t notebook_json_estimate(const NotebookState& state) {
  JsonEstimate estimate;
  for (const Note& note : state.notes) {
    estimate.bytes += 96;
    for_each_note_text(note, estimate);
    if (note.history) estimate.bytes += 48 * note.history->size();
    if (note.video) estimate.bytes += json::canonical_json_size(*note.video, false);
  }
  estimate(state.sort);
  if (state.sync) estimate.bytes += cursor_json_bound(*state.sync);
  for (const std::string& id : state.own_changes) estimate(id);
  return estimate.bytes;
}

void wipe_note(Note& note) noexcept {
  for_each_note_text(note, wipe_text);
  if (note.video) json::wipe_value(*note.video);
  note = Note();
}

void wipe_notebook_state(NotebookState& state) noexcept {
  for (Note& note : state.notes) wipe_note(note);
  wipe_text(state.sort);
  if (state.sync) for_each_cursor_text(*state.sync, wipe_text);
  state = NotebookState();
}

void write_notebook_state_json(const NotebookState& state, SecureString::Storage& out) {
  // Straight into the zeroing buffer, reserved at about the final size: grown
  // from empty, every larger buffer would be faulted in and zeroed again.
  const std::size_t expected = out.size() + notebook_json_estimate(state);
  if (out.capacity() < expected) reserve_large(out, expected);
  write_notebook_text(state, out);
}

WipedNotebookState& WipedNotebookState::operator=(WipedNotebookState&& other) noexcept {
  if (this != &other) {
    if (state_) wipe_notebook_state(*state_);
    state_ = std::move(other.state_);
    other.state_.reset();
  }
  return *this;
}

void WipedNotebookState::reset() noexcept {
  if (state_) wipe_notebook_state(*state_);
  state_.reset();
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
  auto state = json::read_record<NotebookState>(node, "NotebookState", kFields);
  if (!state) return state;
  if (auto own = read_own_changes_member(node, *state); !own) return std::unexpected(std::move(own.error()));
  return state;
}

namespace {
// A notebook's long texts (pictures in bodies) are taken from the reading, not copied.
constexpr json::ReadOptions kNotebookReading{.hand_over_long_texts = true};
}  // namespace

std::expected<NotebookState, json::ReadError> read_notebook_state_json(std::span<const std::uint8_t> bytes) {
  return json::read_json<NotebookState>(bytes, &read_notebook_state, kNotebookReading);
}

std::expected<NotebookState, json::ReadError> parse_notebook_state_text(std::span<const std::uint8_t> bytes) {
  return json::read_json<NotebookState>(bytes, &read_notebook_state, kNotebookReading);
}

std::expected<NotebookState, json::ReadError> read_notebook_state_text(std::string_view text) {
  return json::read_json<NotebookState>(text, &read_notebook_state, kNotebookReading);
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
