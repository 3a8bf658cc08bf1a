#include "core/sync/object_prefetch.hpp"

#include <functional>

#include "core/vault/seal.hpp"

namespace tarnix {

ObjectPrefetch::ObjectPrefetch(const SyncContext& context, PrefetchPlan plan, std::uint64_t byte_budget)
    : context_(context),
      plan_(std::move(plan)),
      bytes_(byte_budget, plan_.size_limit),
      slots_(plan_.objects.size()) {
  for (std::size_t i = 0; i < plan_.objects.size(); ++i) position_.emplace(plan_.objects[i].first, i);
  reader_ = std::thread([this] { read_all(); });
}

ObjectPrefetch::~ObjectPrefetch() {
  stopped_.store(true);
  reader_.join();
}

std::optional<PrefetchedObject> ObjectPrefetch::take(std::string_view id) {
  const auto planned = position_.find(id);
  if (planned == position_.end()) return std::nullopt;
  const std::size_t index = planned->second;
  position_.erase(planned);  // taken now or never
  std::unique_lock lock(mutex_);
  awaited_ = index;
  settled_.wait(lock, [&] { return slots_[index].done; });
  awaited_.reset();
  std::optional<PrefetchedObject> out = std::move(slots_[index].result);
  slots_[index].result.reset();
  return out;
}

void ObjectPrefetch::read_all() {
  std::vector<std::function<void()>> jobs;
  jobs.reserve(plan_.objects.size());
  for (std::size_t i = 0; i < plan_.objects.size(); ++i) jobs.emplace_back([this, i] { read_one(i); });
  context_.runner->run_all(jobs);
}

void ObjectPrefetch::read_one(std::size_t index) {
  // Once the reads made ahead exceed the plaintext budget, the pull fails
  // at the latest when it takes them; once a read does not surely fit the
  // byte budget, none is made. The rest is left to the ordered fetches.
  const bool over_plaintext = plan_.plaintext_budget && plaintext_read_.load() > *plan_.plaintext_budget;
  if (stopped_.load() || over_plaintext || !bytes_.try_start_read()) {
    stopped_.store(true);
    settle(index, std::nullopt);
    return;
  }
  const auto& [id, name] = plan_.objects[index];
  // Only the sealed bytes wait to be taken (the budget counts them); each
  // is opened when the pull takes it.
  PrefetchedObject fetched =
      prefetch_sync_object(context_, name, plan_.kind_label, id, plan_.size_limit, /*keep_plaintext=*/false);
  std::uint64_t size = 0;
  if (fetched.sealed) {
    size = fetched.sealed->size();
    plaintext_read_ += size >= kSealOverhead ? size - kSealOverhead : 0;
  } else {
    // A failed read counts at the bytes its answer brought (an error's text,
    // a body refused past the limit or broken off part way), so a bucket
    // answering with failures cannot make the reads go on past the budget.
    size = fetched.received;
  }
  bytes_.end_read(size);
  settle(index, std::move(fetched));
}

void ObjectPrefetch::settle(std::size_t index, std::optional<PrefetchedObject> result) {
  bool awaited = false;
  {
    std::lock_guard lock(mutex_);
    slots_[index].done = true;
    slots_[index].result = std::move(result);
    awaited = awaited_ == index;
  }
  // The pull waits for one slot at a time: the others' reads need not wake it.
  if (awaited) settled_.notify_one();
}

}  // namespace tarnix
