#pragma once
// The notebook's compact JSON written into any text buffer with std::string's
// append and push_back (see core/json/writer.hpp): a plain string, a buffer
// for secret text, or a writer that seals the text as it comes. The bytes are
// the same whatever the buffer: these are the bytes sealed as the vault payload.
#include <string>

#include "core/json/writer.hpp"
#include "core/records/note.hpp"
#include "core/records/notebook_state.hpp"
#include "core/records/sync_cursor.hpp"

namespace tarnix {

template <class Out>
void write_note_version_text(const NoteVersion& version, Out& out) {
  json::BasicTextWriter<Out> w(out);
  w.begin_object().key("title").string(version.title).key("body").string(version.body);
  w.key("date").i64(version.date);
  if (version.device) w.key("device").string(*version.device);
  w.end_object();
}

template <class Out>
void write_note_text(const Note& note, Out& out) {
  json::BasicTextWriter<Out> w(out);
  w.begin_object();
  if (note.id) w.key("id").string(*note.id);
  w.key("title").string(note.title).key("body").string(note.body);
  w.key("created").i64(note.created).key("updated").i64(note.updated);
  if (note.device) w.key("device").string(*note.device);
  if (note.history) {
    w.key("history").begin_array();
    for (const NoteVersion& v : *note.history) {
      w.before_nested();
      write_note_version_text(v, out);
      w.after_nested();
    }
    w.end_array();
  }
  if (note.video) w.key("video").value(*note.video);
  w.end_object();
}

namespace detail {
// The cursor's JSON through a plain string that is zeroed after (a cursor is small).
template <class Out>
void append_sync_cursor_text(const SyncCursor& cursor, Out& out) {
  if constexpr (std::is_same_v<Out, std::string>) {
    write_sync_cursor_json(cursor, out);
  } else {
    std::string text;
    write_sync_cursor_json(cursor, text);
    out.append(text.data(), text.size());
    json::detail::zero_text(text);
  }
}
}  // namespace detail

// Members in declaration order ("notes", "sort", then "sync" and
// "ownChanges" only when present); "/" is not escaped.
template <class Out>
void write_notebook_text(const NotebookState& state, Out& out) {
  json::BasicTextWriter<Out> w(out);
  w.begin_object().key("notes").begin_array();
  for (const Note& note : state.notes) {
    w.before_nested();
    write_note_text(note, out);
    w.after_nested();
  }
  w.end_array().key("sort").string(state.sort);
  if (state.sync) {
    w.key("sync").before_nested();
    detail::append_sync_cursor_text(*state.sync, out);
    w.after_nested();
  }
  if (!state.own_changes.empty()) {
    w.key("ownChanges").begin_array();
    for (const std::string& id : state.own_changes) w.string(id);
    w.end_array();
  }
  w.end_object();
}

}  // namespace tarnix
