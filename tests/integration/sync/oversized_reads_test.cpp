// The pull's reads made ahead through the HTTP transport against a bucket
// that answers every object with a body far past the object's size limit:
// each read stops at the limit, counts at what it received, and the reads
// together stay within the pull's byte budget.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/labels.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/object_prefetch.hpp"
#include "tests/integration/s3/s3_fixture.hpp"
#include "tests/support/heap_peak.hpp"
#include "tests/support/scripted_http_peer.hpp"

namespace tarnix {
namespace {

namespace oversized_support = testing_support;
constexpr std::uint64_t kOversizedMiB = 1 << 20;

TEST(OversizedReads, RecordsReadAheadStopAtTheirLimitAndWithinTheBudget) {
  if (!oversized_support::heap_peak_available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
  oversized_support::ScriptedHttpPeer peer;
  peer.set_fallback([](const oversized_support::RecordedRequest&) {
    oversized_support::ScriptedAnswer answer;
    answer.filler_length = 100 * kOversizedMiB;  // under the transport's own limit, six times a record's
    return answer;
  });
  auto transport = std::make_shared<platform::HttpS3Transport>(platform::HttpAgentOptions{});
  SyncContext context;
  context.store = oversized_support::make_client(
      oversized_support::local_settings(peer.base_url(), "bkt", "AKID"), "secret/key", transport);
  context.vault_id = oversized_support::test_vault_id();
  context.vault_key = VaultKey(std::array<std::uint8_t, 32>{});
  context.runner = std::make_shared<ThreadSyncRunner>(8);

  PrefetchPlan plan{labels::kSyncChangeLabel, kChangeObjectLimit, {}, std::nullopt};
  std::vector<std::string> ids;
  for (unsigned i = 0; i < 40; ++i) {
    char id[65];
    std::snprintf(id, sizeof id, "%064x", i);
    ids.emplace_back(id);
    plan.objects.emplace_back(id, change_object_name(id));
  }

  oversized_support::HeapPeak peak;
  {
    ObjectPrefetch ahead(context, std::move(plan), kSyncByteBudget);
    auto first = ahead.take(ids.front());
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->sealed);
    EXPECT_EQ(first->sealed.error().kind, CoreErrorKind::ObjectTooLarge);
    // Every read the budget lets start is made before the prefetch goes away.
    (void)ahead.take(ids.back());
  }
  EXPECT_LE(peak.peak_above_start(), kSyncByteBudget + 64 * kOversizedMiB);
  // Each refused read counted at the bytes it received (a record's limit and
  // one): the reads stopped once those filled the budget.
  EXPECT_LE(peer.requests().size(), kSyncByteBudget / kChangeObjectLimit);
}

}  // namespace
}  // namespace tarnix
