#pragma once
// Attachment blobs of a pull read ahead of their turn with the context's
// runner. Each planned blob id is read at most once: the first reference that
// the restore meets in its order takes it (and charges it then), any later one
// is fetched as usual, by then usually from the cache. The plan only decides
// what is read early; the pull's result does not depend on it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/read_ahead_budget.hpp"
#include "core/sync/sync_context.hpp"
#include "core/sync/sync_objects.hpp"

namespace tarnix {

class BlobPrefetch {
 public:
  // `planned_ids`: distinct blob ids in the order the restore will first need
  // them; the budgets are those left when the restore starts.
  BlobPrefetch(const SyncContext& context, std::vector<std::string> planned_ids, std::uint64_t byte_budget,
               std::uint64_t plaintext_budget);

  // The read of `blob_id` made ahead, when it was planned and not taken yet.
  std::optional<PrefetchedObject> take(std::string_view blob_id);

 private:
  void read_next_batch();

  const SyncContext& context_;
  std::vector<std::string> planned_;
  std::map<std::string, std::size_t, std::less<>> position_;  // planned id -> index
  std::size_t next_ = 0;                                      // first planned id not read yet
  std::map<std::string, PrefetchedObject, std::less<>> ready_;
  ReadAheadBudget bytes_;
  std::uint64_t plaintext_budget_;
  std::uint64_t plaintext_read_ = 0;
};

}  // namespace tarnix
