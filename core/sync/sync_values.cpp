/*
 * Compares sync bookkeeping values part by part, where two cursors match only if their notes match
 * as versions too.
 */
#include "core/sync/sync_values.hpp"

#include <algorithm>

namespace tarnix {

SyncVersion clone_sync_version(const SyncVersion& version) {
  return version;
}

bool sync_versions_equal(const SyncVersion& a, const SyncVersion& b) {
  return a.note_id == b.note_id && a.revision == b.revision && a.digest == b.digest &&
         a.revisions == b.revisions;
}

bool sync_cursors_equal(const SyncCursor& a, const SyncCursor& b) {
  if (a.checkpoint != b.checkpoint) return false;
  // Pairs are matched by position, so a missing note, a different key or another order makes the
  // cursors unequal.
  if (!std::ranges::equal(a.notes, b.notes, [](const auto& x, const auto& y) {
        return x.first == y.first && sync_versions_equal(x.second, y.second);
      }))
    return false;
  if (a.applied != b.applied) return false;
  return a.revision_index == b.revision_index;
}

}  // namespace tarnix
