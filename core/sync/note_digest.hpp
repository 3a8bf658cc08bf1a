#pragma once
// The form of a note that sync compares and seals, and its digest.

#include <expected>
#include <optional>
#include <string>

#include "core/records/note.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// Trims Unicode White_Space from both ends; none when nothing is left.
std::optional<std::string> trimmed_device(const std::optional<std::string>& device);

// A copy with the note's device name and every history version's device name
// trimmed (absent when empty); everything else unchanged.
Note normalize_note_for_sync(const Note& note);

// SHA-256 hex of the canonical JSON of the normalised note without its id.
std::expected<std::string, CoreError> note_sync_digest(const Note& note);

// The canonical bytes of a note or version as the vault document writes them.
std::string note_canonical_json(const Note& note);
std::string note_version_canonical_json(const NoteVersion& version);

}  // namespace tarnix
