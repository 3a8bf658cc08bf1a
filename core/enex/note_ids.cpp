/*
 * Copies each id that is present into a set, where repeats collapse into one.
 */
#include "core/enex/note_ids.hpp"

namespace tarnix {

std::unordered_set<std::string> collect_note_ids(std::span<const Note> notes) {
  std::unordered_set<std::string> ids;
  for (const Note& note : notes)
    if (note.id) ids.insert(*note.id);
  return ids;
}

}  // namespace tarnix
