#pragma once
// The plaintext a vault seals as its payload: every note, the editor's list
// order and the vault's sync bookkeeping.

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
#include "core/records/note.hpp"
#include "core/records/sync_cursor.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

// The sort of the empty notebook state (and of a new vault's welcome state).
inline constexpr std::string_view kDefaultNotebookSort = "updated";

// A plain value; it is freed without zeroing.
struct NotebookState {
  std::vector<Note> notes;         // "notes", in stored order
  std::string sort;                // "sort": kept unchecked
  std::optional<SyncCursor> sync;  // "sync": none for a vault that never synced
  // "ownChanges": the ids of the change records this vault's device is about
  // to store, or stored, that no run has yet kept in a cursor (see
  // core/sync/own_changes.hpp). Written only when there are any, after "sync".
  std::vector<std::string> own_changes = {};

  friend bool operator==(const NotebookState&, const NotebookState&) = default;
};

// Zeroes every text of the state (each string's whole buffer, the strings
// in the sync cursor and the notes' videos too) and leaves it empty.
void wipe_notebook_state(NotebookState& state) noexcept;
// The same for one note: every text and its video zeroed, then emptied.
void wipe_note(Note& note) noexcept;

// A notebook state that counts as plaintext: wiped (wipe_notebook_state)
// when replaced, reset or destroyed. Moving hands the state over whole.
class WipedNotebookState {
 public:
  WipedNotebookState() = default;
  explicit WipedNotebookState(NotebookState state) : state_(std::move(state)) {}
  WipedNotebookState(WipedNotebookState&& other) noexcept : state_(std::move(other.state_)) {
    other.state_.reset();
  }
  WipedNotebookState& operator=(WipedNotebookState&& other) noexcept;
  WipedNotebookState(const WipedNotebookState&) = delete;
  WipedNotebookState& operator=(const WipedNotebookState&) = delete;
  ~WipedNotebookState() { reset(); }

  bool has_value() const noexcept { return state_.has_value(); }
  NotebookState& operator*() noexcept { return *state_; }
  const NotebookState& operator*() const noexcept { return *state_; }
  NotebookState* operator->() noexcept { return &*state_; }
  const NotebookState* operator->() const noexcept { return &*state_; }
  void reset() noexcept;

 private:
  std::optional<NotebookState> state_;
};

// No notes, sort "updated", no cursor: what a zero-length payload stands for.
NotebookState empty_notebook_state();

// Compact JSON text in declaration order ("notes", "sort", then "sync" and
// "ownChanges" only when present); "/" is not escaped. These are the bytes sealed as the vault
// payload. Cannot fail.
void write_notebook_state_json(const NotebookState& state, std::string& out);
// About the length of that text, to reserve for (texts with many escapes
// make it longer).
std::size_t notebook_json_estimate(const NotebookState& state);
// The same bytes appended to text that counts as plaintext: nothing of it is
// left in a freed buffer unzeroed (reserve `out` for the expected size first).
void write_notebook_state_json(const NotebookState& state, SecureString::Storage& out);

// The value form: "notes" (each note's value), "sort", "sync" and "ownChanges" only when present.
json::Value notebook_state_to_value(const NotebookState& state);
// The same members, for the canonical writer of the core.
json::Value notebook_state_to_core_value(const NotebookState& state);
// Canonical JSON of the core value with "/" escaped: members sorted at every
// level. Used when a vault's sync state is cleared (the caller removes the cursor first).
std::string encode_notebook_state_canonical(const NotebookState& state);

// The record reader (object or array form) at a node.
std::expected<NotebookState, json::ReadError> read_notebook_state(json::Node node);
// The whole input as one notebook state: the core's reader of a decrypted
// payload or checkpoint. Strings must be valid UTF-8. A zero-length input is a
// syntax error here; the payload parser handles it before reading.
std::expected<NotebookState, json::ReadError> read_notebook_state_json(std::span<const std::uint8_t> bytes);
// The same reader as used by the vault payload check.
std::expected<NotebookState, json::ReadError> parse_notebook_state_text(std::span<const std::uint8_t> bytes);
// The same reader on JSON text, and on an in-memory value (where a repeated
// member cannot be seen and an over-long array is "fewer elements in array").
std::expected<NotebookState, json::ReadError> read_notebook_state_text(std::string_view text);
std::expected<NotebookState, json::ReadError> notebook_state_from_value(const json::Value& value);
// The editor's answer to a legacy migration: `text` must be one JSON string
// whose content is read as a notebook state.
std::expected<NotebookState, json::ReadError> parse_notebook_state_reply(std::string_view text);

}  // namespace tarnix
