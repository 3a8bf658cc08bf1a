/*
 * Shares a list of jobs among several threads, the caller's included, by letting each take the
 * next index from one atomic counter until the list runs out.
 */
#include "core/sync/sync_runner.hpp"

#include <atomic>
#include <thread>

namespace tarnix {

void ThreadSyncRunner::run_all(std::vector<std::function<void()>>& jobs) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) jobs[i]();
  };
  const std::size_t count = std::min(limit_, jobs.size());
  std::vector<std::thread> threads;
  threads.reserve(count);
  // Starting at 1 leaves a place for the calling thread.
  for (std::size_t i = 1; i < count; ++i) threads.emplace_back(worker);
  if (count > 0) worker();
  for (std::thread& t : threads) t.join();
}

std::shared_ptr<SyncRunner> make_bucket_sync_runner() {
  return std::make_shared<ThreadSyncRunner>(kBucketSyncRequests);
}

}  // namespace tarnix
