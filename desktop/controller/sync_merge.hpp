#pragma once
// Taking a synced notebook while one note is being edited: every other note
// comes from the synced state, the edited note keeps the local copy, and the
// cursor forgets the remote revisions of that note that the run applied, so
// the next run applies them again once the user has finished.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/notebook_state.hpp"

namespace tarnix::desktop {

struct MergedNotes {
  std::vector<Note> notes;
  std::optional<SyncCursor> cursor;
};

// The version's non-empty revision and revisions texts; empty for none.
std::set<std::string> revision_ids_of(const SyncVersion* version);

MergedNotes merge_synced_notes(const NotebookState& synced,
                               const std::optional<SyncCursor>& cursor_before_pull,
                               std::string_view open_note_id, const Note& open_note);

}  // namespace tarnix::desktop
