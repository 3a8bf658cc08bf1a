#pragma once
// Pulling remote changes: every listed change record joins the revision
// graph, and each note becomes its heads, merged when there are several.

#include <cstddef>
#include <expected>

#include "core/records/notebook_state.hpp"
#include "core/sync/sync_context.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// What a pull left for the next one when its budgets ran out.
struct PullRemainder {
  // Listed change records the returned cursor does not hold yet.
  std::size_t change_records = 0;
};

// `cursor_unchanged`: the state's per-note versions equal those the vault held
// before the run; only then may an unchanged listing return at once.
//
// A pull whose budgets run out brings the notes it could finish and leaves
// the others as the state holds them: the returned cursor knows only the
// change records it applied, so the next pull goes on from there, and so does
// any later run, or one from a vault file put back, since every cursor a pull
// returns is one a complete pull over fewer records would have returned. When
// the budgets do not suffice for even one note, the pull fails with
// `SyncBudgetExceeded` naming that note (its text is the note's title).
std::expected<NotebookState, CoreError> pull_remote_changes(const SyncContext& context,
                                                            const NotebookState& state,
                                                            bool cursor_unchanged,
                                                            PullRemainder* remainder = nullptr);

}  // namespace tarnix
