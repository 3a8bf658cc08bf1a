// What a push's verifications made ahead hold while they wait to be taken:
// against a bucket that answers every store with "already there" and a wrong
// body of the size limit, no more than the reads under way, and the push
// ends as the one made in turn does.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/labels.hpp"
#include "core/sync/change_writer.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/sync_objects.hpp"
#include "core/sync/sync_runner.hpp"
#include "core/vault/seal.hpp"
#include "engine_fixture.hpp"
#include "tests/support/heap_peak.hpp"

namespace tarnix {
namespace {

using namespace sync_test;

constexpr std::uint64_t kVerifyLimit = 1 << 20;  // the records' size limit here
constexpr std::size_t kVerifiedChanges = 160;
constexpr std::size_t kMatchingChanges = 3;  // stored before, as they should be

struct PushEnd {
  std::expected<void, CoreError> result;
  std::size_t stored = 0;
  std::vector<std::string> cached;  // cache file names, sorted
};

std::vector<StoreStep> verified_steps(const SyncContext& context) {
  std::vector<StoreStep> steps;
  for (std::size_t i = 0; i < kVerifiedChanges; ++i) {
    StoreStep step;
    step.content = SecureString("change " + std::to_string(i));
    step.object_id = derive_object_id(context, step.content.bytes(), labels::kSyncChangeLabel);
    step.name = change_object_name(step.object_id);
    step.kind_label = labels::kSyncChangeLabel;
    step.size_limit = kVerifyLimit;
    steps.push_back(std::move(step));
  }
  return steps;
}

// The first names hold their sealed content; every later one a wrong body of the limit.
void fill_bucket(const SyncContext& context, testing_support::MemorySyncStore& store,
                 const std::vector<StoreStep>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i < kMatchingChanges) {
      auto sealed =
          seal_sync_object(context, steps[i].content.bytes(), steps[i].kind_label, steps[i].object_id);
      ASSERT_TRUE(sealed);
      store.put_raw(steps[i].name, std::move(*sealed));
    } else {
      store.put_raw(steps[i].name, std::vector<std::uint8_t>(kVerifyLimit, 0x5a));
    }
  }
}

PushEnd push_steps(const SyncContext& context, const std::vector<StoreStep>& steps, std::uint64_t budget) {
  PushEnd end;
  {
    ChangeWriter writer(context, {}, budget, [&](const PlannedChange&) { ++end.stored; });
    for (const StoreStep& step : steps) {
      PlannedChange change;
      change.record = step;
      end.result = writer.add(std::move(change));
      if (!end.result) break;
    }
    if (end.result) end.result = writer.finish();
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(*context.cache_folder))
    if (entry.is_regular_file()) end.cached.push_back(entry.path().filename().string());
  std::ranges::sort(end.cached);
  return end;
}

struct BudgetCase {
  const char* what;
  std::uint64_t budget;
  CoreErrorKind error;
};

TEST(PushVerifyMemory, WrongBodiesVerifiedAheadAreDroppedAndTheErrorIsTheOrderedOne) {
  if (!testing_support::heap_peak_available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
  const std::uint64_t matching_sealed = kSealOverhead + std::string("change 0").size();
  const BudgetCase cases[] = {
      {"ample budget", 1ULL << 40, CoreErrorKind::SyncInvalidRevision},
      // Spent by the matches, short of the first wrong body's charge.
      {"budget spent", kMatchingChanges * matching_sealed + kVerifyLimit - 1,
       CoreErrorKind::SyncBudgetExceeded},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder in_turn_cache;
    auto in_turn_store = std::make_shared<testing_support::MemorySyncStore>();
    const SyncContext in_turn = make_context(in_turn_store, in_turn_cache.path());
    const std::vector<StoreStep> steps = verified_steps(in_turn);
    fill_bucket(in_turn, *in_turn_store, steps);
    const PushEnd expected = push_steps(in_turn, steps, c.budget);
    ASSERT_FALSE(expected.result);
    EXPECT_EQ(expected.result.error().kind, c.error);
    EXPECT_EQ(expected.stored, kMatchingChanges);

    TempFolder ahead_cache;
    auto ahead_store = std::make_shared<testing_support::MemorySyncStore>();
    SyncContext ahead = make_context(ahead_store, ahead_cache.path());
    ahead.runner = std::make_shared<ThreadSyncRunner>(kBucketSyncRequests);
    fill_bucket(ahead, *ahead_store, steps);
    // The first wrong body is read only once every other read has started,
    // so the reads of all later names are made ahead of the first error.
    std::mutex mutex;
    std::condition_variable all_started;
    std::size_t gets = 0;
    ahead_store->before_request = [&](const testing_support::StoreRequest& request) {
      if (request.op != testing_support::StoreOp::Get) return;
      std::unique_lock lock(mutex);
      ++gets;
      all_started.notify_all();
      if (request.name == steps[kMatchingChanges].name)
        all_started.wait(lock, [&] { return gets == kVerifiedChanges; });
    };

    testing_support::HeapPeak peak;
    const PushEnd got = push_steps(ahead, steps, c.budget);
    // Each worker holds at most one body of the limit and what opening it allocates.
    EXPECT_LE(peak.peak_above_start(), kBucketSyncRequests * 2 * kVerifyLimit + kVerifyLimit);
    EXPECT_EQ(gets, kVerifiedChanges);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(), expected.result.error());
    EXPECT_EQ(got.stored, expected.stored);
    EXPECT_EQ(got.cached, expected.cached);
    EXPECT_EQ(got.cached.size(), kMatchingChanges);
  }
}

}  // namespace
}  // namespace tarnix
