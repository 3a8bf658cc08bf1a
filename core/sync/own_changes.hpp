#pragma once
// The change records this device has sent to the bucket that no stored
// cursor may know yet. A run that dies after a store (the process killed, or
// the server's answer lost) leaves a record in the bucket that the device's
// cursor never learns; without it the next push would name no parent for
// that note, and the device's own older text would stand beside its later
// changes as if another device had made it (a deleted note would come back).
//
// The push notes each record's id here before storing it; the next push
// takes back into its cursor every noted record the bucket holds that was
// made on the cursor's version of its note, so its later changes name it.
//
// <cache folder>/<vault id>/own-changes: one change id a line, oldest first.
// It holds ids only (the bucket's names of the objects), never note content.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/records/sync_cursor.hpp"
#include "core/sync/sync_context.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// None without a cache folder: nothing is noted then.
std::optional<std::filesystem::path> own_changes_path(const SyncContext& context);

// The noted ids in the order they were noted, each once; none when there is no log.
std::vector<std::string> read_own_changes(const SyncContext& context);

// Appends `change_ids` to the log; a failure leaves the records unstored.
std::expected<void, CoreError> note_own_changes(const SyncContext& context,
                                                const std::vector<std::string>& change_ids);

// Takes the noted records that `cursor` does not hold into it, in the order
// noted: each one the bucket holds whose parents are the cursor's heads of its
// note advances the cursor as its push would have. A noted id the bucket does
// not hold was never stored, and one made on another version stays a record
// of its own; both are forgotten. The log then holds only the taken ids, which
// no stored cursor holds yet. A read error other than a missing object ends it.
std::expected<void, CoreError> take_own_changes(const SyncContext& context, SyncCursor& cursor);

}  // namespace tarnix
