#pragma once
// The ids a list of notes already uses, for dropping imported notes the
// notebook has.
#include <span>
#include <string>
#include <unordered_set>

#include "core/records/note.hpp"

namespace tarnix {

// The set of the notes' ids; notes without an id are left out.
std::unordered_set<std::string> collect_note_ids(std::span<const Note> notes);

}  // namespace tarnix
