#pragma once
// Attachment blobs of a pull read ahead of their turn with the context's
// runner, on a thread of their own while the restore goes on. Each planned
// blob id is read at most once: the first reference that the restore meets in
// its order takes it (waiting for it when it is under way, and charging it
// then), any later one is fetched as usual, by then usually from the cache.
// The plan only decides what is read early; the pull's result does not depend
// on it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/sync/read_ahead_budget.hpp"
#include "core/sync/sync_context.hpp"
#include "core/sync/sync_objects.hpp"

namespace tarnix {

class BlobPrefetch {
 public:
  // `planned_ids`: distinct blob ids in the order the restore will first need
  // them; the budgets are those left when the restore starts. Reading starts
  // at once.
  BlobPrefetch(const SyncContext& context, std::vector<std::string> planned_ids, std::uint64_t byte_budget,
               std::uint64_t plaintext_budget);
  // Starts no further read and waits for those under way.
  ~BlobPrefetch();
  BlobPrefetch(const BlobPrefetch&) = delete;
  BlobPrefetch& operator=(const BlobPrefetch&) = delete;

  // The read of `blob_id` made ahead, when it was planned, not taken yet and
  // read (an id whose read did not start is left to the ordered fetch).
  std::optional<PrefetchedObject> take(std::string_view blob_id);

 private:
  struct Slot {
    bool done = false;  // read, or never to be read
    std::optional<PrefetchedObject> result;
  };
  void read_all();
  void read_one(std::size_t index);
  void settle(std::size_t index, std::optional<PrefetchedObject> result);

  const SyncContext& context_;
  const std::vector<std::string> planned_;
  std::map<std::string, std::size_t, std::less<>> position_;  // planned id -> index; the restore's alone
  ReadAheadBudget bytes_;
  const std::uint64_t plaintext_budget_;
  std::atomic<std::uint64_t> plaintext_read_{0};
  // Once a read may not start (budget, plaintext read or the end of the
  // prefetch), none after it does.
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable settled_;
  std::vector<Slot> slots_;  // by planned index, under mutex_
  std::thread reader_;
};

}  // namespace tarnix
