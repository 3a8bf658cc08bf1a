#include "desktop/page_protocol/startup_notes.hpp"

#include <optional>
#include <system_error>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/util/large_buffer.hpp"
#include "core/util/pages_ahead.hpp"
#include "core/util/secure.hpp"
#include "desktop/page_protocol/legacy_payloads.hpp"
#include "desktop/page_protocol/sanitized_ahead.hpp"

namespace tarnix::desktop {
namespace {

json::Value legacy_value(std::vector<std::string> texts, std::int64_t date,
                         const StartupNotesServices& services) {
  LegacyNotesPayload payload;
  payload.legacy_date = date;
  payload.legacy_notes.reserve(texts.size());
  for (const std::string& text : texts) payload.legacy_notes.push_back(services.sanitize_note_html(text));
  return legacy_notes_to_value(payload);
}

// The bodies in the order they are written.
std::vector<std::string_view> bodies_in_order(const NotebookState& state) {
  std::vector<std::string_view> bodies;
  for (const Note& note : state.notes) {
    bodies.push_back(note.body);
    if (note.history)
      for (const NoteVersion& version : *note.history) bodies.push_back(version.body);
  }
  return bodies;
}

// The sanitized form of each body in turn, in one buffer whose room is
// reused: a body holding a picture is megabytes, and a fresh buffer for each
// would take (and fault in) new pages every time. Zeroed when dropped. The
// bodies of a large notebook are sanitized ahead, on threads of their own,
// instead (SanitizedAhead); they come in the order they are written.
class SanitizedScratch {
 public:
  SanitizedScratch(const StartupNotesServices& services, const NotebookState& state) : services_(services) {
    if (!services_.sanitize_note_html_into) return;
    std::vector<std::string_view> bodies = bodies_in_order(state);
    std::size_t bytes = 0;
    for (std::string_view body : bodies) bytes += body.size();
    if (bytes < SanitizedAhead::kFrom) return;
    try {
      ahead_.emplace(services_.sanitize_note_html_into, std::move(bodies));
    } catch (const std::system_error&) {
      // No thread to be had: each body is sanitized here, in turn.
    }
  }
  SanitizedScratch(const SanitizedScratch&) = delete;
  SanitizedScratch& operator=(const SanitizedScratch&) = delete;
  ~SanitizedScratch() { secure_zero(text_.data(), text_.capacity()); }

  // A sanitized HTML text as a JSON string.
  void append(json::TextWriter& w, std::string_view html) {
    if (ahead_) {
      w.string(ahead_->next());
      return;
    }
    if (!services_.sanitize_note_html_into) {
      std::string clean = services_.sanitize_note_html(html);
      w.string(clean);
      secure_zero(clean.data(), clean.capacity());
      return;
    }
    if (text_.capacity() < html.size()) {
      // Grown here, so that the last body's text is zeroed before its buffer goes.
      wipe_and_release(text_);
      reserve_large(text_, html.size() + html.size() / 16);
    }
    services_.sanitize_note_html_into(html, text_);
    w.string(text_);
  }

 private:
  const StartupNotesServices& services_;
  std::string text_;
  std::optional<SanitizedAhead> ahead_;
};

void append_startup_version(json::TextWriter& w, const NoteVersion& version, SanitizedScratch& scratch) {
  w.begin_object().key("body");
  scratch.append(w, version.body);
  w.key("date").i64(version.date);
  if (version.device) w.key("device").string(*version.device);
  w.key("title").string(version.title).end_object();
}

void append_startup_note(json::TextWriter& w, const Note& note, const StartupNotesServices& services,
                         SanitizedScratch& scratch) {
  w.begin_object().key("body");
  scratch.append(w, note.body);
  w.key("created").i64(note.created);
  if (note.device) w.key("device").string(*note.device);
  if (note.history) {
    w.key("history").begin_array();
    for (const NoteVersion& version : *note.history) append_startup_version(w, version, scratch);
    w.end_array();
  }
  if (note.id) w.key("id").string(*note.id);
  w.key("title").string(note.title).key("updated").i64(note.updated);
  if (note.video) {
    if (std::optional<json::Value> video = services.sanitize_note_video(*note.video))
      w.key("video").value(*video);
  }
  w.end_object();
}

// What the texts of the notebook take written, to reserve the text once.
std::size_t startup_notebook_estimate(const NotebookState& state) {
  std::size_t size = 64 + state.sort.size();
  for (const Note& note : state.notes) {
    size += 128 + note.body.size() + note.title.size();
    if (note.history)
      for (const NoteVersion& version : *note.history)
        size += 64 + version.body.size() + version.title.size();
  }
  return size + size / 16;
}

}  // namespace

void append_startup_notebook_json(const NotebookState& state, const StartupNotesServices& services,
                                  std::string& out) {
  const std::size_t expected = out.size() + startup_notebook_estimate(state);
  if (out.capacity() < expected) reserve_large(out, expected);
  const PagesAhead ahead(out.data() + out.size(), out.capacity() - out.size());
  json::TextWriter w(out);
  SanitizedScratch scratch(services, state);
  w.begin_object().key("notes").begin_array();
  for (const Note& note : state.notes) append_startup_note(w, note, services, scratch);
  w.end_array().key("sort").string(state.sort).end_object();
}

std::optional<std::string> initial_notes_from_payload(std::span<const std::uint8_t> payload,
                                                      const StartupNotesServices& services) {
  if (payload.empty()) return std::nullopt;

  std::string out;
  if (std::optional<NotebookState> state = services.parse_notebook_state(payload)) {
    append_startup_notebook_json(*state, services, out);  // the page never receives the sync cursor
    wipe_notebook_state(*state);
    return out;
  }
  if (auto texts = parse_string_list_json(payload)) {
    json::append_value(out, legacy_value(std::move(*texts), services.now_ms(), services));
    return out;
  }
  if (auto legacy = parse_legacy_notes_payload(payload)) {
    json::append_value(out, legacy_value(std::move(legacy->legacy_notes), legacy->legacy_date, services));
    return out;
  }
  auto value = json::parse_value(payload);
  if (!value || value->is_object() || value->is_array()) return std::nullopt;
  json::append_value(out, *value);
  return out;
}

}  // namespace tarnix::desktop
