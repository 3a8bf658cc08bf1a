// The pull's last steps: what the budgets left for the next pull, and the
// state the pull returns.

#include <algorithm>

#include "core/sync/pull_run.hpp"

namespace tarnix {

std::expected<std::size_t, CoreError> PullRun::records_left(std::optional<StuckNote>& stuck) const {
  std::size_t left = 0;
  for (const auto& [id, name] : listed_) left += indexed_.contains(id) ? 0 : 1;
  if (left > 0) {
    const bool progress = std::ranges::any_of(
        indexed_, [&](const auto& entry) { return !cursor_.applied.contains(entry.first); });
    // Not even one note fits: every run would stop at the same place.
    if (!progress) {
      stuck = first_held_ ? first_held_ : unfit_;
      return std::unexpected(
          CoreError(CoreErrorKind::SyncBudgetExceeded, stuck ? stuck->title : std::string()));
    }
  }
  return left;
}

NotebookState PullRun::take_result() {
  NotebookState result;
  result.sort = state_.sort;
  std::set<std::string> placed;
  for (const Note& note : state_.notes) {
    if (!note.id) continue;
    auto found = current_.find(*note.id);
    if (found == current_.end() || placed.contains(*note.id)) continue;
    placed.insert(*note.id);
    result.notes.push_back(std::move(found->second));
  }
  std::vector<Note> newcomers;
  for (auto& [note_id, note] : current_)
    if (!placed.contains(note_id)) newcomers.push_back(std::move(note));
  std::sort(newcomers.begin(), newcomers.end(), [](const Note& a, const Note& b) {
    if (a.created != b.created) return a.created < b.created;
    return *a.id < *b.id;
  });
  for (Note& note : newcomers) result.notes.push_back(std::move(note));

  SyncCursor next;
  next.checkpoint = cursor_.checkpoint;
  // Every listed record the pull learned, and none it left for later.
  for (const auto& [id, entry] : indexed_) next.applied.insert(id);
  next.notes = std::move(versions_);
  next.revision_index = RevisionIndex{2, std::move(seeds_), std::move(indexed_)};
  result.sync = std::move(next);
  return result;
}

}  // namespace tarnix
