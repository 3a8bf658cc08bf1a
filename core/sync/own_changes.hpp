#pragma once
// The change records this device is about to store, or stored, that no
// stored cursor holds yet. A run that dies after a store (the process
// killed, or the server's answer lost) leaves a record in the bucket that the
// device's cursor never learns; without it the next push would name no
// parent for that note, and the device's own older text would stand beside
// its later changes as if another device had made it (a deleted note would
// come back).
//
// The ids live in the vault's own notebook (NotebookState::own_changes), not
// beside it: before the push stores any record it writes the ids of all of
// them into the stored vault (SyncContext::note_own_changes, one vault write
// a push with changes), and the write-back of a run that keeps its cursor
// removes them. Whatever puts a vault file back (a program flow, a copy by
// hand, another device's file) brings exactly the ids noted from that file's
// own state, so every id a vault holds names a record made from this vault
// or from an earlier state of it. A note the record names that the vault
// lacks was therefore deleted since, and a note it holds with another text
// was edited since: the take builds on the record in both cases, and the
// same push stores the deletion or the newer text on top.
//
// Ids only (the bucket's names of the objects), never note content.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/vault_id.hpp"
#include "core/records/notebook_state.hpp"
#include "core/sync/sync_context.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// The take reads and weighs this many noted ids at a time.
inline constexpr std::size_t kOwnChangesWindow = 2048;

// What the take learnt of the noted ids it did not take.
struct OwnChangesTake {
  // Ids that name no record in the bucket: a text that is no id, or a record
  // the bucket answers missing and does not list (a dead run noted it and
  // never stored it). Nothing is left for a later run to take of them.
  std::vector<std::string> gone;
};

// Takes the noted records that `cursor` does not hold into it, in the order
// noted, when the record was made on the cursor's version of its note: a
// change of a note the notebook `state` holds (with the record's text, or
// edited since) or lacks (deleted since), a deletion of a note it lacks.
// Every other id is left to the pull, as another device's record: one the
// bucket does not hold (never stored), one made on another version, one that
// cannot be read within its own allowance, a deletion of a note the device
// holds. No attachment is restored: a record whose text the device no longer
// holds gets the newer text or the deletion on top in the same push.
//
// A record the bucket answers missing is looked for in the bucket's listing
// (one listing a take, only then): when the listing shows it, the bucket
// cannot be trusted to hand back this device's own record, and the take
// ends the run as SyncUnavailable before anything is stored (a pull would
// take the record for another device's and bring back what this device
// changed or deleted since). When it is not listed it is gone (`found`).
// Otherwise taking never fails a run for itself: only a read or a listing
// that fails for the bucket's or the network's sake ends it, with that error.
std::expected<void, CoreError> take_own_changes(const SyncContext& context,
                                                const std::vector<std::string>& noted,
                                                const NotebookState& state, SyncCursor& cursor,
                                                OwnChangesTake* found = nullptr);

// The members of `ids` a vault may stop noting once it keeps `cursor`: those
// the cursor holds, and those `gone` from the bucket. In their order.
std::vector<std::string> settled_own_changes(const std::vector<std::string>& ids, const SyncCursor& cursor,
                                             const std::vector<std::string>& gone);

// `ids` with every member of `handled` removed, in their order.
std::vector<std::string> without_own_changes(const std::vector<std::string>& ids,
                                             const std::vector<std::string>& handled);

// Removes the file an earlier version kept the ids in, <folder>/<vault id>,
// whatever lies there, never following a link. A folder that is a link, or
// not a folder of this user, is not looked into (a link is removed).
void remove_old_own_changes_log(const std::filesystem::path& folder, const json::VaultId& vault_id);

}  // namespace tarnix
