#pragma once
// How a sync run changes the stored notebook: through the single vault
// writer, applied to the newest stored notebook under the vault-write lock,
// and only while the run's vault (id, role, vault generation) and its sync
// generation still hold and no close is in progress.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/vault/core_error.hpp"

#include "core/records/notebook_state.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

struct SyncRunTicket {
  VaultTicket vault;
  std::uint64_t generation = 0;
};

enum class SyncWriteKind {
  Written,         // the file and the in-memory document hold the change
  NothingToWrite,  // the edit left the stored notebook as it was
  Stale,           // the run's vault or generation no longer holds: nothing written
  Failed,          // the file was not replaced
};

struct SyncWrite {
  SyncWriteKind kind = SyncWriteKind::Failed;
  bool base_changed = false;  // the stored document differed from the run's copy
  std::string error;
};

// Given the newest stored notebook and whether it changed since the run's
// copy was taken, the notebook to store, or none when nothing is to change.
using SyncNotebookEdit =
    std::function<std::optional<NotebookState>(const NotebookState& newest, bool base_changed)>;

// Blocking; run it on the blocking pool. `base` is the document the run read
// (none: never counts as changed).
SyncWrite write_sync_notebook(Controller& controller, const SyncRunTicket& ticket,
                              const std::optional<NotebookVault>& base, const SyncNotebookEdit& edit);

// The cursor written into the newest stored notebook (the quiet road); the
// own changes the run handled leave it.
SyncWrite store_sync_cursor(Controller& controller, const SyncRunTicket& ticket, const SyncCursor& cursor,
                            const std::vector<std::string>& own_changes_handled);

// The ids of the change records a run is about to store, added to the newest
// stored notebook's own changes (see core/sync/own_changes.hpp). Anything
// but a written file (or ids it already holds) is a failure: the run must
// store none of them.
std::expected<void, CoreError> note_own_changes_in_vault(Controller& controller, const SyncRunTicket& ticket,
                                                         const std::vector<std::string>& change_ids);

}  // namespace tarnix::desktop
