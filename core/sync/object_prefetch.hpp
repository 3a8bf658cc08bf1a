#pragma once
// Sync objects of one kind read ahead of their turn with the context's
// runner, on a thread of their own while the pull goes on in order (change
// records while the records before them are learned, attachment blobs while
// the notes are restored). Each planned id is read at most once: the first
// use that the pull meets in its order takes it (waiting for it when it is
// under way, and charging it then), any later one is fetched as usual, by
// then usually from the cache. The plan only decides what is read early; the
// pull's result does not depend on it.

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
#include <utility>
#include <vector>

#include "core/sync/read_ahead_budget.hpp"
#include "core/sync/sync_context.hpp"
#include "core/sync/sync_objects.hpp"

namespace tarnix {

struct PrefetchPlan {
  std::string_view kind_label;
  std::uint64_t size_limit = 0;
  // (id, object name): distinct ids in the order the pull will first need them.
  std::vector<std::pair<std::string, std::string>> objects;
  // Plaintext the pull may still expand; none when the reads do not watch it.
  std::optional<std::uint64_t> plaintext_budget;
};

class ObjectPrefetch {
 public:
  // The byte budget is the one left when the plan is made. Reading starts at once.
  ObjectPrefetch(const SyncContext& context, PrefetchPlan plan, std::uint64_t byte_budget);
  // Starts no further read and waits for those under way.
  ~ObjectPrefetch();
  ObjectPrefetch(const ObjectPrefetch&) = delete;
  ObjectPrefetch& operator=(const ObjectPrefetch&) = delete;

  // The read of `id` made ahead, when it was planned, not taken yet and read
  // (an id whose read did not start is left to the ordered fetch).
  std::optional<PrefetchedObject> take(std::string_view id);

 private:
  struct Slot {
    bool done = false;  // read, or never to be read
    std::optional<PrefetchedObject> result;
  };
  void read_all();
  void read_one(std::size_t index);
  void settle(std::size_t index, std::optional<PrefetchedObject> result);

  const SyncContext& context_;
  const PrefetchPlan plan_;
  std::map<std::string, std::size_t, std::less<>> position_;  // planned id -> index; the pull's alone
  ReadAheadBudget bytes_;
  std::atomic<std::uint64_t> plaintext_read_{0};
  // Once a read may not start (budget, plaintext read or the end of the
  // prefetch), none after it does.
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::condition_variable settled_;
  std::vector<Slot> slots_;  // by planned index, under mutex_
  // The slot take() waits for, under mutex_: only its settling wakes the pull.
  std::optional<std::size_t> awaited_;
  std::thread reader_;
};

}  // namespace tarnix
