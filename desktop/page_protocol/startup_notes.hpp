#pragma once
// Chooses what the editor's start-up data carries as "initialNotes" for the
// decrypted payload of the open vault.
//
// The forms, first match wins:
//   1. a notebook state (read by the vault payload parser): its notes with
//      bodies, history bodies and video sanitized, as {notes, sort} without "sync";
//   2. a JSON array of texts: {legacyDate: now, legacyNotes: sanitized texts};
//   3. a stored LegacyNotesPayload: the same, its texts sanitized and its own date kept;
//   4. any other JSON scalar: the value as read.
// Anything else gives no notes (null): an object or array that none of the
// readers accepts may be a damaged notebook (with its sync cursor and bodies
// the sanitizer never saw), and the page must not receive it raw. The vault
// file is not touched by this choice.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/records/note.hpp"
#include "core/records/notebook_state.hpp"

namespace tarnix::desktop {

// What the choice needs of other parts of the program.
struct StartupNotesServices {
  // The vault payload parser (it gives ids to notes stored without one and
  // refuses repeated ids); none when the payload does not read as a notebook.
  std::function<std::optional<NotebookState>(std::span<const std::uint8_t>)> parse_notebook_state;
  // The note-body sanitizer on one HTML text (a body or a version's body).
  std::function<std::string(std::string_view)> sanitize_note_html;
  // The same sanitizer writing over a buffer whose room is reused; when set,
  // the notebook form uses it with one buffer for all its bodies.
  std::function<void(std::string_view, std::string&)> sanitize_note_html_into;
  // The note-body sanitizer on a note's video value: its cleaned form, or
  // none when the value is unusable (the member is then left out).
  std::function<std::optional<json::Value>(const json::Value&)> sanitize_note_video;
  // Wall-clock time in ms since 1970 (0 when the clock reads earlier).
  std::function<std::int64_t()> now_ms;
};

// "initialNotes" as JSON text; none (written as null) for an empty payload
// and for the refused shapes above.
std::optional<std::string> initial_notes_from_payload(std::span<const std::uint8_t> payload,
                                                      const StartupNotesServices& services);

// The notebook form written from a notebook already read: {"notes":[…],
// "sort":…} without "sync", the members of each note in name order (body,
// created, device, history, id, title, updated, video; a version's body,
// date, device, title), bodies, version bodies and video sanitized on the
// way. The same bytes as the plain writer gives for the notebook's value with
// its notes sanitized, without copying the notebook: a body that holds a
// picture is megabytes, and a note keeps one in each of its versions.
void append_startup_notebook_json(const NotebookState& state, const StartupNotesServices& services,
                                  std::string& out);

}  // namespace tarnix::desktop
