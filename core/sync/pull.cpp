#include "core/sync/pull.hpp"

#include <optional>
#include <string>

#include "core/sync/pull_run.hpp"

namespace tarnix {
namespace {

// One pull. With `focus`, only the records of that note are learned and
// charged; the others are left for a later pull. When the budgets let not
// even one note through, `stuck` names the note it stopped at.
std::expected<NotebookState, CoreError> pull_once(const SyncContext& context, const NotebookState& state,
                                                  bool cursor_unchanged, const std::string* focus,
                                                  PullRemainder* remainder, std::optional<StuckNote>& stuck) {
  if (remainder) *remainder = {};
  if (!state.sync) return std::unexpected(CoreError(CoreErrorKind::SyncNoVault));
  const SyncCursor& cursor = *state.sync;

  auto listed = PullRun::list_change_records(context, cursor);
  if (!listed) return std::unexpected(std::move(listed.error()));
  const bool usable = PullRun::revision_index_usable(cursor);
  if (usable && cursor_unchanged && listed->size() == cursor.applied.size()) return state;

  PullRun run(context, state, std::move(*listed), focus);
  if (auto seeded = run.seed_graph(usable); !seeded) return std::unexpected(std::move(seeded.error()));
  if (auto learned = run.learn_new_records(); !learned) return std::unexpected(std::move(learned.error()));
  run.hold_notes_waiting_for_parents();
  if (auto heads = run.find_heads(); !heads) return std::unexpected(std::move(heads.error()));
  run.read_blobs_ahead();
  if (auto built = run.build_notes(); !built) return std::unexpected(std::move(built.error()));
  auto left = run.records_left(stuck);
  if (!left) return std::unexpected(std::move(left.error()));
  if (remainder) remainder->change_records = *left;
  return run.take_result();
}

}  // namespace

std::expected<NotebookState, CoreError> pull_remote_changes(const SyncContext& context,
                                                            const NotebookState& state, bool cursor_unchanged,
                                                            PullRemainder* remainder) {
  std::optional<StuckNote> stuck;
  auto pulled = pull_once(context, state, cursor_unchanged, nullptr, remainder, stuck);
  if (pulled || !stuck) return pulled;
  // Not one note got through beside the others' records: the note the pull
  // stopped at gets the budgets to itself. Only when it alone passes them
  // does the run fail, naming it.
  std::optional<StuckNote> alone;
  return pull_once(context, state, cursor_unchanged, &stuck->id, remainder, alone);
}

}  // namespace tarnix
