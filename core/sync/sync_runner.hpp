#pragma once
// An optional bounded runner for the independent bucket reads of one sync
// run. Without one, every request is made in order on the run's thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tarnix {

class SyncRunner {
 public:
  virtual ~SyncRunner() = default;
  // Runs every job, at most the runner's limit at once, and returns when all
  // have ended. Jobs do not throw.
  virtual void run_all(std::vector<std::function<void()>>& jobs) = 0;
  // How many jobs run at once.
  virtual std::size_t limit() const = 0;
};

// Runs jobs on threads of its own (never on the pool that runs the sync
// itself, which would wait on its own jobs), `limit` at a time.
class ThreadSyncRunner final : public SyncRunner {
 public:
  explicit ThreadSyncRunner(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}
  void run_all(std::vector<std::function<void()>>& jobs) override;
  std::size_t limit() const override { return limit_; }

 private:
  std::size_t limit_;
};

// Bucket requests one sync run of the program keeps under way.
inline constexpr std::size_t kBucketSyncRequests = 8;

// The runner of every sync run the program makes against a bucket.
std::shared_ptr<SyncRunner> make_bucket_sync_runner();

}  // namespace tarnix
