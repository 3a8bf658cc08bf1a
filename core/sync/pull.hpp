#pragma once
// Pulling remote changes: every listed change record joins the revision
// graph, and each note becomes its heads, merged when there are several.

#include <expected>

#include "core/records/notebook_state.hpp"
#include "core/sync/sync_context.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// `cursor_unchanged`: the state's per-note versions equal those the vault held
// before the run; only then may an unchanged listing return at once.
std::expected<NotebookState, CoreError> pull_remote_changes(const SyncContext& context,
                                                            const NotebookState& state,
                                                            bool cursor_unchanged);

}  // namespace tarnix
