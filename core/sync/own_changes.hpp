#pragma once
// The change records this device has sent to the bucket that no stored
// cursor may know yet. A run that dies after a store (the process killed, or
// the server's answer lost) leaves a record in the bucket that the device's
// cursor never learns; without it the next push would name no parent for
// that note, and the device's own older text would stand beside its later
// changes as if another device had made it (a deleted note would come back).
//
// The push notes each record's id here before storing it; the next push
// takes back into its cursor every noted record that the device's notebook
// still holds (see take_own_changes), so its later changes name it.
//
// The log is state kept beside the vault, not a cache:
// <log folder>/<vault id>, a first line "base <tie>" naming the stored
// cursor the runs began from (own_changes_tie), then one change id a line,
// oldest first. A vault file put back from another copy (an import, a
// restore, a join) holds another cursor, or none, and its runs drop the log;
// the flows that replace the vault file forget it as well. It holds ids
// only (the bucket's names of the objects), never note content.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/vault_id.hpp"
#include "core/records/notebook_state.hpp"
#include "core/sync/sync_context.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// The log is read as outside input: a larger file is damaged and dropped.
inline constexpr std::uintmax_t kOwnChangesFileLimit = 64ULL << 20;

// The tie of a log to the vault state it was written from: the SHA-256 (hex)
// of the stored cursor's compact JSON, or "none" for a vault that never kept one.
std::string own_changes_tie(const std::optional<SyncCursor>& stored);

// The tie of the run, worked out when first asked for (hashing a large
// cursor is not free, and most runs have no log to check).
class OwnChangesTie {
 public:
  explicit OwnChangesTie(const std::optional<SyncCursor>& stored) : stored_(stored) {}
  const std::string& text() const;

 private:
  const std::optional<SyncCursor>& stored_;
  mutable std::optional<std::string> text_;
};

// None without a log folder: nothing is noted then.
std::optional<std::filesystem::path> own_changes_path(const SyncContext& context);

// The ids noted under `tie`, in the order noted, each once; none when there
// is no log, it is damaged, or it belongs to another tie.
std::vector<std::string> read_own_changes(const SyncContext& context, std::string_view tie);

// Appends `change_ids` to the log under `tie`; a failure leaves the records unstored.
std::expected<void, CoreError> note_own_changes(const SyncContext& context, const OwnChangesTie& tie,
                                                const std::vector<std::string>& change_ids);

// Takes the noted records that `cursor` does not hold into it, in the order
// noted, when the record was made on the cursor's version of its note and
// the device's notebook `state` holds what the record says the device held,
// or a later local change of it: a change of a note that is there with the
// record's text or a later edit of it, or that the cursor knows and the
// device deleted since; a deletion only when the note is gone. A new note
// the notebook lacks stays with the pull (the notebook may be older). Every other noted
// id is forgotten and left to the pull, as another device's record: one the
// bucket does not hold (never stored), one made on another version, one that
// cannot be read or restored within its own allowance. Taking never fails a
// run for itself: only a read that fails for the bucket's or the network's
// sake ends it, with that error, after keeping what was taken so far. The
// log then holds only the taken ids (and those not reached), which no stored
// cursor holds yet.
std::expected<void, CoreError> take_own_changes(const SyncContext& context, const OwnChangesTie& tie,
                                                const NotebookState& state, SyncCursor& cursor);

// Drops the log of `vault_id` (the vault file was replaced by another).
void forget_own_changes(const std::filesystem::path& log_folder, const json::VaultId& vault_id);

}  // namespace tarnix
