#pragma once
// Pushing local changes: one sealed change record per new, changed or
// deleted note, with inline attachments moved into blobs.

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <vector>

#include "core/records/notebook_state.hpp"
#include "core/sync/change_record.hpp"
#include "core/sync/change_writer.hpp"
#include "core/sync/sync_context.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

struct OwnChangesTake;

// The distinct non-empty texts of revision and revisions, ascending; none for no version.
std::vector<std::string> version_heads(const SyncVersion* version);
// The distinct non-empty texts of parent and parents, ascending.
std::vector<std::string> change_parent_ids(const ChangeRecord& record);

// Advances `cursor` past a stored change: `note_key` moves to the change's
// version (`digest`) or, for a deletion (no digest), leaves the cursor; a
// revision index of version 2 learns the change's note and parents.
void advance_cursor_past_change(SyncCursor& cursor, const std::string& change_id, const std::string& note_key,
                                const std::string& record_note_id, std::vector<std::string> parents,
                                const std::optional<std::string>& digest);

// What the push makes of one local note against its last synced version:
// nothing when it is unchanged, or the change it stores.
using NotePlan = std::expected<std::optional<PlannedChange>, CoreError>;
NotePlan plan_note_change(const SyncContext& context, const Note& note,
                          const std::optional<SyncVersion>& previous);

// Seals the record's canonical JSON under its change id and stores it; gives the id.
std::expected<std::string, CoreError> seal_change_record(const SyncContext& context,
                                                         const ChangeRecord& record,
                                                         std::set<std::string>& known_names,
                                                         std::uint64_t& byte_budget);

// The prepared state with its cursor advanced past every local change. The
// notes themselves are returned unchanged. The state's own changes (the ids
// its vault noted, see own_changes.hpp) are taken first; the ids of the
// records this push stores are handed to the context's note_own_changes
// before any of them is stored. The result holds no own changes; what the
// take learnt of the ids it did not take goes to `took`.
std::expected<NotebookState, CoreError> push_local_changes(const SyncContext& context,
                                                           const NotebookState& state,
                                                           OwnChangesTake* took = nullptr);

}  // namespace tarnix
