/*
 * Reads planned blobs early on a background thread and hands each result over through a slot
 * indexed by its place in the plan. The constructor starts the thread, which gives the runner one
 * job per id; each job settles its slot once, with a fetch result or with nothing. The restore
 * collects results by id and waits on the slot, so every job must settle, even one that reads
 * nothing.
 */
#include "core/sync/blob_prefetch.hpp"

#include <functional>

#include "core/labels.hpp"
#include "core/sync/object_id.hpp"
#include "core/vault/seal.hpp"

namespace tarnix {

BlobPrefetch::BlobPrefetch(const SyncContext& context, std::vector<std::string> planned_ids,
                           std::uint64_t byte_budget, std::uint64_t plaintext_budget)
    : context_(context),
      planned_(std::move(planned_ids)),
      bytes_(byte_budget, kBlobObjectLimit),
      plaintext_budget_(plaintext_budget),
      slots_(planned_.size()) {
  for (std::size_t i = 0; i < planned_.size(); ++i) position_.emplace(planned_[i], i);
  // Started last, once the slots the jobs write to exist. The context must have a runner, since
  // read_all uses it unchecked.
  reader_ = std::thread([this] { read_all(); });
}

BlobPrefetch::~BlobPrefetch() {
  stopped_.store(true);
  reader_.join();
}

std::optional<PrefetchedObject> BlobPrefetch::take(std::string_view blob_id) {
  const auto planned = position_.find(blob_id);
  if (planned == position_.end()) return std::nullopt;
  const std::size_t index = planned->second;
  position_.erase(planned);  // taken now or never
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [&] { return slots_[index].done; });
  std::optional<PrefetchedObject> out = std::move(slots_[index].result);
  slots_[index].result.reset();
  return out;
}

void BlobPrefetch::read_all() {
  std::vector<std::function<void()>> jobs;
  jobs.reserve(planned_.size());
  for (std::size_t i = 0; i < planned_.size(); ++i) jobs.emplace_back([this, i] { read_one(i); });
  context_.runner->run_all(jobs);
}

void BlobPrefetch::read_one(std::size_t index) {
  // Once the reads made ahead exceed the plaintext budget, the restore fails
  // at the latest when it takes them; once a read does not surely fit the
  // byte budget, none is made. The rest is left to the ordered fetches.
  if (stopped_.load() || plaintext_read_.load() > plaintext_budget_ || !bytes_.try_start_read()) {
    stopped_.store(true);
    settle(index, std::nullopt);
    return;
  }
  const std::string& id = planned_[index];
  PrefetchedObject fetched = prefetch_sync_object(context_, blob_object_name(id),
                                                  labels::kSyncAttachmentLabel, id, kBlobObjectLimit);
  std::uint64_t size = 0;
  if (fetched.sealed) {
    size = fetched.sealed->size();
    // Sizes are unsigned, so an object shorter than the overhead counts as 0 instead of wrapping.
    plaintext_read_ += size >= kSealOverhead ? size - kSealOverhead : 0;
  }
  bytes_.end_read(size);
  settle(index, std::move(fetched));
}

void BlobPrefetch::settle(std::size_t index, std::optional<PrefetchedObject> result) {
  {
    std::lock_guard lock(mutex_);
    slots_[index].done = true;
    slots_[index].result = std::move(result);
  }
  settled_.notify_all();
}

}  // namespace tarnix
