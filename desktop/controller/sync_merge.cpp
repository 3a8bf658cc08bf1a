/*
 * Builds the note list and the cursor for taking a synced notebook around one open note. The notes
 * are merged first; then the open note's version in the synced cursor is compared with the one
 * from before the pull, and the cursor is rolled back for that note alone.
 */
#include "desktop/controller/sync_merge.hpp"

namespace tarnix::desktop {

std::set<std::string> revision_ids_of(const SyncVersion* version) {
  std::set<std::string> ids;
  if (!version) return ids;
  if (!version->revision.empty()) ids.insert(version->revision);
  if (version->revisions) {
    for (const auto& r : *version->revisions) {
      if (!r.empty()) ids.insert(r);
    }
  }
  return ids;
}

namespace {
const SyncVersion* version_in(const std::optional<SyncCursor>& cursor, const std::string& id) {
  if (!cursor) return nullptr;
  auto it = cursor->notes.find(id);
  return it == cursor->notes.end() ? nullptr : &it->second;
}
}  // namespace

MergedNotes merge_synced_notes(const NotebookState& synced,
                               const std::optional<SyncCursor>& cursor_before_pull,
                               std::string_view open_note_id, const Note& open_note) {
  MergedNotes merged;
  merged.notes.reserve(synced.notes.size() + 1);
  bool matched = false;
  for (const auto& note : synced.notes) {
    if (note.id && *note.id == open_note_id) {
      merged.notes.push_back(open_note);
      matched = true;
    } else {
      merged.notes.push_back(note);
    }
  }
  // A synced state without the open note must not lose the edit, so the local copy goes at the
  // end.
  if (!matched) merged.notes.push_back(open_note);

  merged.cursor = synced.sync ? synced.sync : cursor_before_pull;
  const std::string id(open_note_id);
  const SyncVersion* s = version_in(synced.sync, id);
  const SyncVersion* p = version_in(cursor_before_pull, id);
  if ((!s && !p) || (s && p && *s == *p)) return merged;

  // Example: the note had r1 before the pull and has r1 and r2 after it. Only r2 is learnt, so r2
  // leaves the applied set and r1 stays.
  auto learnt = revision_ids_of(s);
  for (const auto& r : revision_ids_of(p)) learnt.erase(r);
  if (merged.cursor) {
    if (p) {
      merged.cursor->notes[id] = *p;
    } else {
      merged.cursor->notes.erase(id);
    }
    for (const auto& r : learnt) {
      merged.cursor->applied.erase(r);
      if (merged.cursor->revision_index) merged.cursor->revision_index->changes.erase(r);
    }
  }
  return merged;
}

}  // namespace tarnix::desktop
