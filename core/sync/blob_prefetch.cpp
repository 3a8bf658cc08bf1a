#include "core/sync/blob_prefetch.hpp"

#include <algorithm>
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
      plaintext_budget_(plaintext_budget) {
  for (std::size_t i = 0; i < planned_.size(); ++i) position_.emplace(planned_[i], i);
}

std::optional<PrefetchedObject> BlobPrefetch::take(std::string_view blob_id) {
  const auto planned = position_.find(blob_id);
  if (planned == position_.end()) return std::nullopt;
  const std::size_t index = planned->second;
  while (next_ <= index && next_ < planned_.size()) read_next_batch();
  position_.erase(std::string(blob_id));  // taken now or never
  const auto found = ready_.find(blob_id);
  if (found == ready_.end()) return std::nullopt;
  PrefetchedObject out = std::move(found->second);
  ready_.erase(found);
  return out;
}

void BlobPrefetch::read_next_batch() {
  // Once the reads made ahead exceed the plaintext budget, the restore fails
  // at the latest when it takes them; once no further read surely fits the
  // byte budget, none is made. The rest is left to the ordered fetches.
  const std::size_t batch = bytes_.reads_that_fit(std::max<std::size_t>(1, 4 * context_.runner->limit()));
  if (batch == 0 || plaintext_read_ > plaintext_budget_) {
    next_ = planned_.size();
    return;
  }
  std::vector<std::string> ids;
  for (; next_ < planned_.size() && ids.size() < batch; ++next_) {
    if (position_.contains(planned_[next_])) ids.push_back(planned_[next_]);  // still wanted
  }
  std::vector<PrefetchedObject> results(ids.size());
  std::vector<std::function<void()>> jobs;
  jobs.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    jobs.emplace_back([&, i] {
      results[i] = prefetch_sync_object(context_, blob_object_name(ids[i]), labels::kSyncAttachmentLabel,
                                        ids[i], kBlobObjectLimit);
    });
  }
  context_.runner->run_all(jobs);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (results[i].sealed) {
      const std::uint64_t size = results[i].sealed->size();
      bytes_.count_received(size);
      plaintext_read_ += size >= kSealOverhead ? size - kSealOverhead : 0;
    }
    ready_.emplace(ids[i], std::move(results[i]));
  }
}

}  // namespace tarnix
