#include "desktop/page_protocol/startup_notes.hpp"

#include "core/json/reader.hpp"
#include "desktop/page_protocol/legacy_payloads.hpp"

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

}  // namespace

std::optional<json::Value> initial_notes_from_payload(std::span<const std::uint8_t> payload,
                                                      const StartupNotesServices& services) {
  if (payload.empty()) return std::nullopt;

  if (std::optional<NotebookState> state = services.parse_notebook_state(payload)) {
    state->sync.reset();  // the page never receives the sync cursor
    for (Note& note : state->notes) services.sanitize_note_fields(note);
    return notebook_state_to_value(*state);
  }
  if (auto texts = parse_string_list_json(payload)) {
    return legacy_value(std::move(*texts), services.now_ms(), services);
  }
  if (auto legacy = parse_legacy_notes_payload(payload)) {
    return legacy_value(std::move(legacy->legacy_notes), legacy->legacy_date, services);
  }
  auto value = json::parse_value(payload);
  if (!value || value->is_object() || value->is_array()) return std::nullopt;
  return std::move(*value);
}

}  // namespace tarnix::desktop
