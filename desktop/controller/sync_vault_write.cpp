/*
 * Applies a sync run's changes to the newest stored notebook, so that edits saved since the run
 * read its copy are kept. write_sync_notebook hands write_open_vault a callback that checks the
 * generation, reads the latest document, applies the edit and seals the result, then turns the
 * outcome into a SyncWriteKind. store_sync_cursor is one such edit. note_own_changes_in_vault goes
 * through the writer that keeps the notebook in memory and reports a plain success or error.
 */
#include "desktop/controller/sync_vault_write.hpp"

#include "core/sync/own_changes.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/save_batch.hpp"
#include "desktop/controller/sync_cursor_writeback.hpp"
#include "desktop/controller/vault_writer.hpp"

namespace tarnix::desktop {

SyncWrite write_sync_notebook(Controller& controller, const SyncRunTicket& ticket,
                              const std::optional<NotebookVault>& base, const SyncNotebookEdit& edit) {
  SyncWrite result;
  // The callback can stop the writer only by returning an error, even when nothing went wrong.
  // This flag keeps such a stop, which carries an empty text, from being reported as Failed below.
  bool decided = false;  // the lambda set the kind itself
  const std::uint64_t limit = controller.services().vault_write_limit;
  auto written =
      write_open_vault(controller, ticket.vault,
                       [&](const NotebookVault& latest, const VaultKey& key,
                           const std::filesystem::path& target) -> std::expected<NotebookVault, std::string> {
                         {
                           auto state = controller.state().lock();
                           // The lock covers this check alone and is released before the notebook
                           // is read, edited and sealed, which would otherwise hold up everything
                           // that needs the controller state.
                           if (state->closing || state->sync_generation != ticket.generation) {
                             result.kind = SyncWriteKind::Stale;
                             decided = true;
                             return std::unexpected(std::string());
                           }
                         }
                         // Compares whole documents. Without a base the result is false, so the
                         // edit is never told of a change.
                         result.base_changed = base && !(latest == *base);
                         auto newest = read_vault_state(latest, key, ticket.vault.vault_id);
                         if (!newest) return std::unexpected(std::move(newest.error()));
                         auto next = edit(*newest, result.base_changed);
                         // An edit that returns an equal notebook counts like one that returns
                         // none, so the file is not rewritten for it.
                         if (!next || *next == *newest) {
                           result.kind = SyncWriteKind::NothingToWrite;
                           decided = true;
                           return std::unexpected(std::string());
                         }
                         return seal_notebook_into(*next, latest, key, target, limit);
                       });
  if (written) {
    // The writer's own finding that the vault changed means the same to the run as a generation
    // mismatch, so both become Stale. Only an error that is neither this nor a stop by the
    // callback is a failure with a text.
    result.kind = SyncWriteKind::Written;
  } else if (written.error().kind == VaultWriteError::Kind::VaultChanged) {
    result.kind = SyncWriteKind::Stale;
  } else if (!decided) {
    result.kind = SyncWriteKind::Failed;
    result.error = std::move(written.error().text);
  }
  return result;
}

SyncWrite store_sync_cursor(Controller& controller, const SyncRunTicket& ticket, const SyncCursor& cursor,
                            const std::vector<std::string>& own_changes_handled) {
  return write_sync_notebook(controller, ticket, std::nullopt,
                             [&](const NotebookState& newest, bool) -> std::optional<NotebookState> {
                               // Starts from the newest notebook and replaces just two fields. If
                               // the cursor is the same and no handled id is left to remove, the
                               // result equals the stored notebook and nothing is written.
                               NotebookState next = newest;
                               next.sync = cursor;
                               next.own_changes =
                                   without_own_changes(newest.own_changes, own_changes_handled);
                               return next;
                             });
}

std::expected<void, CoreError> note_own_changes_in_vault(Controller& controller, const SyncRunTicket& ticket,
                                                         const std::vector<std::string>& change_ids) {
  {
    auto state = controller.state().lock();
    if (state->closing || state->sync_generation != ticket.generation)
      return std::unexpected(CoreError::io("the sync run was replaced"));
  }
  // The save's road: from the notebook the save worker keeps, and leaving the
  // new one kept for the next save, so neither reads the payload again.
  const std::uint64_t limit = controller.services().vault_write_limit;
  auto written = write_open_vault_keeping_notebook(
      controller, ticket.vault,
      [&](const NotebookVault& latest, const VaultKey& key, const std::filesystem::path& target,
          WipedNotebookState& notebook, std::size_t& json_size) {
        return write_own_changes_batch(change_ids, latest, key, target, notebook, json_size, limit);
      });
  // Writer errors of every kind become one I/O error that keeps the text, so the caller has a
  // single failure to handle.
  if (!written) return std::unexpected(CoreError::io(std::move(written.error().text)));
  return {};
}

}  // namespace tarnix::desktop
