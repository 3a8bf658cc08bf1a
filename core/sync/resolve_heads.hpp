#pragma once
// Turning the concurrent head versions of one note into one note: the newest
// becomes the current text and every other version joins its history.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records/note.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

struct HeadCandidate {
  std::string head_id;  // 64 hex characters
  Note note;
};

struct ResolvedNote {
  Note note;
  std::string winner;
};

// Pure and deterministic: the result does not depend on the order of
// `candidates`, which must not be empty.
std::expected<ResolvedNote, CoreError> resolve_note_heads(std::string_view note_id,
                                                          const std::vector<HeadCandidate>& candidates);

}  // namespace tarnix
