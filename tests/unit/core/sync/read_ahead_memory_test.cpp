// What the pull's reads made ahead hold while they wait to be taken: within
// the byte budget they were given, plaintext included.
#include <gtest/gtest.h>

#include "core/labels.hpp"
#include "core/sync/object_prefetch.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/vault/seal.hpp"
#include "engine_fixture.hpp"
#include "tests/support/heap_peak.hpp"

namespace tarnix {
namespace {

using namespace sync_test;

TEST(ReadAheadMemory, RecordsWaitingToBeTakenStayWithinTheBudget) {
  if (!testing_support::heap_peak_available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
  auto store = std::make_shared<testing_support::MemorySyncStore>();
  SyncContext context = make_context(store);
  context.runner = std::make_shared<ThreadSyncRunner>(8);

  // Records just under the size limit, more than the budget lets be read ahead.
  constexpr std::uint64_t kBudget = 4 * kChangeObjectLimit;
  constexpr std::size_t kRecordSize = kChangeObjectLimit - (1 << 20);
  std::vector<std::string> ids;
  PrefetchPlan plan{labels::kSyncChangeLabel, kChangeObjectLimit, {}, std::nullopt};
  for (std::uint8_t i = 0; i < 6; ++i) {
    const std::vector<std::uint8_t> content(kRecordSize - kSealOverhead, i);
    const std::string id = derive_object_id(context, content, labels::kSyncChangeLabel);
    auto sealed = seal_sync_object(context, content, labels::kSyncChangeLabel, id);
    ASSERT_TRUE(sealed);
    store->put_raw(change_object_name(id), std::move(*sealed));
    ids.push_back(id);
    plan.objects.emplace_back(id, change_object_name(id));
  }

  testing_support::HeapPeak peak;
  {
    ObjectPrefetch ahead(context, std::move(plan), kBudget);
    // Taking the last record waits until its read is settled (made, or
    // refused once the budget is spent); the others end while the prefetch
    // goes away.
    (void)ahead.take(ids.back());
  }
  // Four records fit; each holds its sealed bytes, and nothing else, until taken.
  EXPECT_LE(peak.peak_above_start(), kBudget + kChangeObjectLimit);
}

}  // namespace
}  // namespace tarnix
