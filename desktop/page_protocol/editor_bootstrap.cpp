/*
 * Builds the editor's start-up reply as one JSON object, in two ways that give the same text. One
 * way copies the notes' text into the output; the other takes over the notes' own buffer and
 * writes the rest around it. Both get the surrounding members from the same head and tail writers,
 * so the member order is fixed in one place.
 */
#include "desktop/page_protocol/editor_bootstrap.hpp"

#include <utility>

#include "core/util/secure.hpp"

namespace tarnix::desktop {
namespace {

void optional_string(json::TextWriter& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

void write_date_locale_member(const platform::DateLocaleConfig& config, json::TextWriter& w) {
  w.key("dateLocale").begin_object().key("locale").string(config.locale).key("hourCycle");
  optional_string(w, config.hour_cycle);
  w.key("calendar");
  optional_string(w, config.calendar);
  w.key("mediumDatePattern");
  optional_string(w, config.medium_date_pattern);
  w.end_object();
}

void wipe_initial_notes(EditorBootstrap& bootstrap) noexcept {
  if (!bootstrap.initial_notes) return;
  // The whole capacity is zeroed, so bytes a longer earlier text left past the current size go
  // too. This has to come before the reset, which frees the buffer.
  secure_zero(bootstrap.initial_notes->data(), bootstrap.initial_notes->capacity());
  bootstrap.initial_notes.reset();
}

namespace {

// The members before "initialNotes", up to its key.
void write_head(std::string_view platform, bool launch_draft, json::TextWriter& w) {
  w.begin_object().key("platform").string(platform).key("launchDraft").boolean(launch_draft);
  w.key("initialNotes");
}

// The members after "initialNotes", and the closing brace.
void write_tail(const EditorBootstrap& b, json::TextWriter& w) {
  w.key("selectedNoteId");
  optional_string(w, b.selected_note_id);
  w.key("initialSyncing").boolean(b.initial_syncing).key("hasSync").boolean(b.has_sync);
  w.key("deviceName").string(b.device_name).key("locale").string(b.date_locale.locale);
  write_date_locale_member(b.date_locale, w);
  w.key("showVideoPreviews").boolean(b.show_video_previews).key("canRecordVideo").boolean(b.can_record_video);
  w.end_object();
}

}  // namespace

void encode_editor_bootstrap(const EditorBootstrap& b, std::string& out) {
  json::TextWriter w(out);
  write_head(b.platform, b.launch_draft, w);
  if (b.initial_notes) {
    // Skips a head written ahead with the notes, as write_head has just written one. The count
    // must not exceed the text's size, or substr throws.
    w.raw(std::string_view(*b.initial_notes).substr(b.initial_notes_head));
  } else {
    w.null();
  }
  write_tail(b, w);
}

std::string take_encoded_editor_bootstrap(EditorBootstrap& b) {
  std::string out;
  if (!b.initial_notes) {
    encode_editor_bootstrap(b, out);
    return out;
  }
  const std::string head = editor_bootstrap_head(b.platform, b.launch_draft);
  out = std::move(*b.initial_notes);
  b.initial_notes.reset();
  const std::size_t written = std::exchange(b.initial_notes_head, 0);
  // With a count of 0 the head is inserted and all notes shift up. If launch_draft went from false
  // to true since the head was written, the new head is one byte shorter and the notes shift down
  // by one. Only an identical head leaves them where they are.
  if (written != head.size() || out.compare(0, written, head) != 0) out.replace(0, written, head);
  json::TextWriter w(out);
  w.raw({});  // the notes, already in place
  write_tail(b, w);
  return out;
}

std::string editor_bootstrap_head(std::string_view platform, bool launch_draft) {
  std::string head;
  json::TextWriter w(head);
  write_head(platform, launch_draft, w);
  return head;
}

}  // namespace tarnix::desktop
