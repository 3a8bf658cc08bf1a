#pragma once
// Copying and comparing the sync bookkeeping values.

#include "core/records/sync_cursor.hpp"

namespace tarnix {

SyncVersion clone_sync_version(const SyncVersion& version);
// Texts equal; revisions both absent, or both present and equal in order.
bool sync_versions_equal(const SyncVersion& a, const SyncVersion& b);
// Checkpoint, notes (by sync_versions_equal), applied as sets, revision index.
bool sync_cursors_equal(const SyncCursor& a, const SyncCursor& b);

}  // namespace tarnix
