#include "core/sync/note_digest.hpp"

#include "core/sync/object_id.hpp"
#include "core/vault/canonical_json.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix {

std::optional<std::string> trimmed_device(const std::optional<std::string>& device) {
  if (!device) return std::nullopt;
  const std::string_view trimmed = unicode::trim_white_space(*device);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Note normalize_note_for_sync(const Note& note) {
  Note out = note;
  out.device = trimmed_device(note.device);
  if (out.history) {
    for (NoteVersion& version : *out.history) version.device = trimmed_device(version.device);
  }
  return out;
}

std::string note_canonical_json(const Note& note) {
  return to_canonical_json(note_to_value(note), /*escape_slash=*/true);
}

std::string note_version_canonical_json(const NoteVersion& version) {
  return to_canonical_json(note_version_to_value(version), /*escape_slash=*/true);
}

std::expected<std::string, CoreError> note_sync_digest(const Note& note) {
  Note normalized = normalize_note_for_sync(note);
  normalized.id.reset();
  return sha256_hex(note_canonical_json(normalized));
}

}  // namespace tarnix
