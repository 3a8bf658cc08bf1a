#pragma once
// Stores the objects of one push: each change record after the blobs it
// refers to, in the push's order. Without a runner every object is stored in
// turn. With one, the stores of the queued changes run several at a time, on
// the runner's workers, while further changes are queued, under these rules:
//   - a change record is written only after every blob of its note is stored;
//   - a name is written at most once per push; every later use of it verifies
//     the stored object after that write (and after the use before it);
//   - results are taken in the push's order: the budget is charged, the
//     verifications compared and the first error returned as the ordered
//     stores would, so the push returns the same state or the same error;
//   - a verification read ahead keeps for its turn only its outcome and the
//     sealed size it charges (and, when it matched a read from the bucket,
//     those sealed bytes, its content's size, for the cache), so what waits
//     to be taken holds no more than the queued content, whatever the bucket
//     answers.
// A store starts as soon as the stores it follows have ended, so the runner
// keeps its limit of transfers under way as long as changes come; the changes
// queued and not yet taken are bounded (a window that slides as they end).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/sync/put_order.hpp"
#include "core/sync/sync_context.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// One seal_and_put_object of the push.
struct StoreStep {
  std::string name;
  std::string_view kind_label;
  std::string object_id;
  std::uint64_t size_limit = 0;
  SecureString content;
};

// A change record with the blobs it refers to (in the order they are stored).
struct PlannedChange {
  std::vector<StoreStep> blobs;
  StoreStep record;
  // Carried for the caller's use once the change is stored.
  std::string note_id;                // its key in the cursor's notes map
  std::optional<std::string> digest;  // none for a deletion
  std::string record_note_id;         // the record's noteID
  std::vector<std::string> parents;
};

class ChangeWriter {
 public:
  using Stored = std::function<void(const PlannedChange&)>;

  // `known_names` and `byte_budget` start as the push's; `on_stored` is told
  // of every change, in order, once it and its blobs are stored.
  ChangeWriter(const SyncContext& context, std::set<std::string> known_names, std::uint64_t byte_budget,
               Stored on_stored);
  // Starts no further store and waits for those under way.
  ~ChangeWriter();
  ChangeWriter(const ChangeWriter&) = delete;
  ChangeWriter& operator=(const ChangeWriter&) = delete;

  // Queues a change; may take the results of queued changes. Gives the first error.
  std::expected<void, CoreError> add(PlannedChange change);
  // Stores every queued change.
  std::expected<void, CoreError> finish();

  // One store of a queued change, or the verification of a name stored before.
  struct Job {
    const StoreStep* step = nullptr;
    bool verify = false;
    std::vector<std::size_t> after;  // earlier jobs that must have stored their object first
    enum class State : std::uint8_t { Waiting, Running, Ended } state = State::Waiting;
    bool ran = false;
    bool good = false;  // stored (and equal where read back), the budget aside
    std::optional<CoreError> put_error;
    bool created = false;
    // The read that verifies, as its turn needs it: its error, or the sealed
    // size to charge; the sealed bytes only of a bucket read that matched.
    std::optional<CoreError> read_error;
    std::uint64_t sealed_size = 0;
    std::optional<std::vector<std::uint8_t>> matched_sealed;
  };

 private:
  std::expected<void, CoreError> store_in_turn(const StoreStep& step);
  void queue_jobs(const PlannedChange& change);
  std::optional<std::size_t> take_job(std::unique_lock<std::mutex>& lock);
  void work();
  std::expected<void, CoreError> take_first_change();
  void stop_workers();
  void notify_everyone();

  const SyncContext& context_;
  const std::uint64_t put_order_writer_ = next_put_order_writer();  // marks this push's puts
  std::set<std::string> known_names_;
  std::uint64_t byte_budget_;
  Stored on_stored_;

  // The queued changes whose results are not taken yet, and their jobs (the
  // blobs of a change, then its record), numbered from the push's first job.
  std::deque<PlannedChange> changes_;  // the queuing thread's alone
  std::size_t queued_steps_ = 0;
  std::uint64_t queued_bytes_ = 0;
  std::set<std::string, std::less<>> planned_puts_;           // names some queued job writes
  std::map<std::string, std::size_t, std::less<>> last_use_;  // name -> its latest job

  std::mutex mutex_;
  // For the workers: a job may have become ready, or the workers stop. One
  // worker is woken per ready job (a worker that takes one wakes another if
  // more are ready), so idle workers are not all woken for each.
  std::condition_variable changed_;
  // For the queuing thread: a job it waits for ended, or the workers stop.
  std::condition_variable front_ended_;
  std::size_t awaited_end_ = 0;  // the queuing thread waits for the jobs before this number
  std::deque<Job> jobs_;
  std::size_t first_job_ = 0;      // the number of the job at the front of jobs_
  std::size_t first_waiting_ = 0;  // no job before this number waits
  std::size_t running_ = 0;
  bool closing_ = false;   // no job will be queued
  bool stopping_ = false;  // no job starts any more
  std::thread workers_;
};

}  // namespace tarnix
