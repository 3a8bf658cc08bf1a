// Bucket answers far larger than any answer of their kind, through the HTTP
// transport: reads made ahead that stop at their limit, error answers with
// huge (also chunked) bodies, and stores answered with a huge body. Each run
// holds no more than its byte budget and a little more, and ends with the
// answer's own meaning: a 404 is "unavailable", an error keeps its text, a
// store whose answer is no store answer is no success.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <thread>

#include "core/labels.hpp"
#include "core/media/media_id.hpp"
#include "core/media/media_sources.hpp"
#include "core/s3/s3_client.hpp"
#include "core/sync/object_id.hpp"
#include "core/sync/object_prefetch.hpp"
#include "core/sync/recording_sync_store.hpp"
#include "tests/integration/s3/s3_fixture.hpp"
#include "tests/support/heap_peak.hpp"
#include "tests/support/s3rver_process.hpp"
#include "tests/support/scripted_http_peer.hpp"
#include "tests/unit/core/sync/engine_fixture.hpp"

namespace tarnix {
namespace {

namespace oversized_support = testing_support;
constexpr std::uint64_t kOversizedMiB = 1 << 20;
// What a run may hold beyond its byte budget.
constexpr std::uint64_t kOversizedSlack = 64 * kOversizedMiB;
// What eight range reads may hold beyond their ranges: the transport's and
// the threads' own buffers (one whole object held would be 64 MiB more).
constexpr std::uint64_t kMediaSlack = 4 * kOversizedMiB;

SyncContext oversized_peer_context(const oversized_support::ScriptedHttpPeer& peer, std::size_t threads) {
  auto transport = std::make_shared<platform::HttpS3Transport>(platform::HttpAgentOptions{});
  SyncContext context;
  context.store = oversized_support::make_client(
      oversized_support::local_settings(peer.base_url(), "bkt", "AKID"), "secret/key", transport);
  context.vault_id = oversized_support::test_vault_id();
  context.vault_key = VaultKey(std::array<std::uint8_t, 32>{});
  context.runner = std::make_shared<ThreadSyncRunner>(threads);
  return context;
}

// Forty change records in the order a pull plans them.
PrefetchPlan oversized_record_plan(std::vector<std::string>& ids) {
  PrefetchPlan plan{labels::kSyncChangeLabel, kChangeObjectLimit, {}, std::nullopt};
  for (unsigned i = 0; i < 40; ++i) {
    char id[65];
    std::snprintf(id, sizeof id, "%064x", i);
    ids.emplace_back(id);
    plan.objects.emplace_back(id, change_object_name(id));
  }
  return plan;
}

TEST(OversizedReads, RecordsReadAheadStopAtTheirLimitAndWithinTheBudget) {
  if (!oversized_support::heap_peak_available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
  oversized_support::ScriptedHttpPeer peer;
  peer.set_fallback([](const oversized_support::RecordedRequest&) {
    oversized_support::ScriptedAnswer answer;
    answer.filler_length = 100 * kOversizedMiB;  // under the transport's own limit, six times a record's
    return answer;
  });
  SyncContext context = oversized_peer_context(peer, 8);
  std::vector<std::string> ids;
  PrefetchPlan plan = oversized_record_plan(ids);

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
  EXPECT_LE(peak.peak_above_start(), kSyncByteBudget + kOversizedSlack);
  // Each refused read counted at the bytes it received (a record's limit and
  // one): the reads stopped once those filled the budget.
  EXPECT_LE(peer.requests().size(), kSyncByteBudget / kChangeObjectLimit);
}

// Eight video range reads at once from a bucket that ignores Range and sends
// the whole 64 MiB object each time, ranges at its start, in its middle and
// at its end: every read gets its range's bytes, and all of them together
// hold about eight ranges, not eight objects.
TEST(OversizedReads, MediaRangeReadsHoldNoMoreThanTheirRanges) {
  if (!oversized_support::heap_peak_available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
  static constexpr std::uint64_t kObject = 64 * kOversizedMiB;
  constexpr std::uint64_t kRange = kMaxBucketMediaRead;  // one read of a stored video
  oversized_support::ScriptedHttpPeer peer;
  peer.set_fallback([](const oversized_support::RecordedRequest&) {
    oversized_support::ScriptedAnswer answer;
    answer.filler_length = kObject;
    answer.numbered_filler = true;
    return answer;
  });
  auto transport = std::make_shared<platform::HttpS3Transport>(platform::HttpAgentOptions{});
  const auto client = oversized_support::make_client(
      oversized_support::local_settings(peer.base_url(), "bkt", "AKID"), "secret/key", transport);
  const MediaId media = *parse_media_id("00112233445566778899aabbccddeeff");
  const std::array<std::uint64_t, 8> firsts = {0,
                                               1,
                                               kObject / 3,
                                               kObject / 2 - kRange / 2,
                                               kObject / 2 + 4'093,
                                               2 * kObject / 3,
                                               kObject - kRange - 1,
                                               kObject - kRange};
  std::array<std::string, firsts.size()> outcomes;
  oversized_support::HeapPeak peak;
  {
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < firsts.size(); ++i)
      readers.emplace_back([&, i] {
        const auto got = client->get_media_range(media, firsts[i], kRange);
        if (!got) {
          outcomes[i] = core_error_text(got.error());
          return;
        }
        std::uint64_t wrong = got->size() == kRange ? 0 : 1;
        for (std::uint64_t k = 0; k < got->size(); ++k)
          wrong += (*got)[k] != oversized_support::scripted_body_byte(firsts[i] + k) ? 1 : 0;
        outcomes[i] = wrong == 0 ? "the range" : std::to_string(wrong) + " bytes wrong";
      });
    for (std::thread& reader : readers) reader.join();
  }
  const std::uint64_t held = peak.peak_above_start();
  for (std::size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(outcomes[i], "the range") << "from " << firsts[i];
  std::cout << "eight range reads of an ignored range held " << held / 1024 << " KiB at most (eight ranges "
            << firsts.size() * kRange / 1024 << " KiB)\n";
  EXPECT_LE(held, firsts.size() * kRange + kMediaSlack);
}

// Reads made one at a time, each failing after its answer brought `received`
// bytes: with a budget of one read's limit and `received` less one byte, the
// second read no longer fits; with `received` more, exactly one more does.
TEST(OversizedReads, FailedReadsAheadCountAtTheBytesTheyReceived) {
  struct Row {
    const char* what;
    oversized_support::ScriptedAnswer answer;
    std::uint64_t received;
  };
  oversized_support::ScriptedAnswer slow_down;
  slow_down.status = 503;
  slow_down.body = "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>";
  slow_down.filler_length = kOversizedMiB;
  oversized_support::ScriptedAnswer broken_off;
  broken_off.body = std::string(kChangeObjectLimit, 'r');  // its first half comes, then the connection ends
  broken_off.mode = oversized_support::ScriptedAnswer::Mode::CloseInBody;
  const Row rows[] = {{"an error answer cut at its text's limit", slow_down, kS3ErrorBodyLimit},
                      {"a record broken off half way", broken_off, kChangeObjectLimit / 2}};
  for (const Row& row : rows) {
    for (const std::uint64_t extra : {row.received - 1, row.received}) {
      SCOPED_TRACE(std::string(row.what) + (extra < row.received ? ", one byte short" : ", enough"));
      oversized_support::ScriptedHttpPeer peer;
      peer.set_fallback([&row](const oversized_support::RecordedRequest&) { return row.answer; });
      SyncContext context = oversized_peer_context(peer, 1);
      std::vector<std::string> ids;
      PrefetchPlan plan = oversized_record_plan(ids);
      {
        ObjectPrefetch ahead(context, std::move(plan), kChangeObjectLimit + extra);
        auto first = ahead.take(ids.front());
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->sealed);
        (void)ahead.take(ids.back());
      }
      EXPECT_EQ(peer.requests().size(), extra < row.received ? 1u : 2u);
    }
  }
}

// Passes every request to the S3 test server, but those `to_peer` picks go
// to the scripted peer instead; a store among them goes to the server first
// (which keeps the object) and its answer comes from the peer.
class OversizedSplitTransport final : public S3Transport {
 public:
  OversizedSplitTransport(std::shared_ptr<S3Transport> inner, int peer_port,
                          std::function<bool(const S3Request&)> to_peer)
      : inner_(std::move(inner)), peer_port_(peer_port), to_peer_(std::move(to_peer)) {}

  std::expected<S3Response, CoreError> send_s3_request(const S3Request& request) override {
    if (!to_peer_(request)) return inner_->send_s3_request(request);
    if (request.method == "PUT") {
      auto kept = inner_->send_s3_request(request);
      if (!kept) return kept;
    }
    S3Request redirected = request;
    redirected.url.set_port_number(static_cast<std::uint16_t>(peer_port_));
    std::uint64_t taken = 0;
    redirected.body_received = &taken;
    auto answer = inner_->send_s3_request(redirected);
    taken_ += taken;
    if (request.body_received != nullptr) *request.body_received = taken;
    return answer;
  }
  // The answer body bytes taken in from the peer so far.
  std::uint64_t taken() const { return taken_.load(); }

 private:
  std::shared_ptr<S3Transport> inner_;
  int peer_port_;
  std::function<bool(const S3Request&)> to_peer_;
  std::atomic<std::uint64_t> taken_{0};
};

bool is_record_request(const S3Request& request, std::string_view method) {
  return request.method == method && request.url.path().ends_with(".tarnixchange");
}

class OversizedRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!oversized_support::heap_peak_available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks";
    server = oversized_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"notebook"});
    ASSERT_TRUE(server) << "the S3 test server did not start";
    settings.endpoint = "http://127.0.0.1:" + std::to_string(server->port());
    settings.bucket = "notebook";
    settings.path_style = true;
    settings.access_key_id = "S3RVER";
    direct = platform::make_s3_http_agent();
  }

  // One run of a device in the engine's calling order, with the program's
  // runner, through `transport` under the bucket prefix of the case.
  std::expected<NotebookState, CoreError> run(std::shared_ptr<S3Transport> transport,
                                              const sync_test::TempFolder& cache, const NotebookState& state,
                                              bool pull) {
    auto client = std::make_shared<S3Client>(settings, SecureString("S3RVER"), std::move(transport),
                                             sync_test::test_vault_id());
    SyncContext context = sync_test::make_context(std::make_shared<RecordingSyncStore>(client), cache.path());
    context.runner = make_bucket_sync_runner();
    return sync_test::sync_run(context, state, pull);
  }

  static NotebookState with_notes(NotebookState state, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string id = "note-" + std::to_string(i);
      state.notes.push_back(
          sync_test::make_note(id, "Note " + std::to_string(i), "<p>" + id + "</p>", 10 + i, 10 + i));
    }
    return state;
  }

  std::optional<oversized_support::S3rverProcess> server;
  S3SyncConfig settings;
  std::shared_ptr<S3Transport> direct;
};

// Device A stores forty notes as change records; device B's first run reads
// them from a bucket that answers each record with an error and a 200 MiB
// body that starts with the error document.
TEST_F(OversizedRuns, ErrorAnswersWithHugeBodiesKeepTheirMeaningAndTheBudget) {
  struct Row {
    unsigned status;
    const char* document;
    CoreErrorKind kind;
    const char* text;
  };
  const Row rows[] = {
      {404, "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message><Key>",
       CoreErrorKind::SyncUnavailable,
       "Sync storage is unavailable. Local changes are saved on this device."},
      {500, "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message><Detail>",
       CoreErrorKind::S3HttpFailure, "S3 error (500): We encountered an internal error."},
      {503, "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message><Detail>",
       CoreErrorKind::S3HttpFailure, "S3 error (503): Please reduce your request rate."},
  };
  int round = 0;
  for (const Row& row : rows) {
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(std::to_string(row.status) + (chunked ? " chunked" : " with a length"));
      settings.prefix = "errors-" + std::to_string(++round);
      sync_test::TempFolder cache_a, cache_b;
      auto a = run(direct, cache_a, sync_test::state_of({}), true);
      ASSERT_TRUE(a);
      ASSERT_TRUE(run(direct, cache_a, with_notes(*a, 40), true));

      oversized_support::ScriptedHttpPeer peer;
      peer.set_fallback([&](const oversized_support::RecordedRequest&) {
        oversized_support::ScriptedAnswer answer;
        answer.status = row.status;
        answer.body = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + row.document;
        answer.filler_length = 200 * kOversizedMiB;
        answer.chunked = chunked;
        return answer;
      });
      auto split = std::make_shared<OversizedSplitTransport>(
          direct, peer.port(), [](const S3Request& request) { return is_record_request(request, "GET"); });
      oversized_support::HeapPeak peak;
      const auto b = run(split, cache_b, sync_test::state_of({}), true);
      const std::uint64_t held = peak.peak_above_start();
      ASSERT_FALSE(b);
      EXPECT_EQ(b.error().kind, row.kind);
      EXPECT_EQ(core_error_text(b.error()), row.text);
      EXPECT_LE(held, kSyncByteBudget + kOversizedSlack);
      std::cout << "[ figures ] " << row.status << (chunked ? " chunked" : " length ") << ": peak "
                << held / 1024 << " KiB, " << peer.requests().size() << " reads, " << split->taken() / 1024
                << " KiB taken in, " << peer.body_bytes_sent() / 1024 << " KiB sent\n";
    }
  }
}

// Stores of sixty change records kept by the bucket but answered 200 with a
// 120 MiB body. A store's answer has no body (a few hundred bytes at most),
// so that answer is no answer to a store: the run fails as for an unreadable
// answer instead of reporting its changes stored, and the next run adopts
// what was kept.
TEST_F(OversizedRuns, StoresAnsweredWithAHugeBodyAreNoSuccess) {
  settings.prefix = "stores";
  sync_test::TempFolder cache_a, cache_b;
  auto a = run(direct, cache_a, sync_test::state_of({}), true);
  ASSERT_TRUE(a);
  const NotebookState edited = with_notes(*a, 60);

  oversized_support::ScriptedHttpPeer peer;
  peer.set_fallback([](const oversized_support::RecordedRequest&) {
    oversized_support::ScriptedAnswer answer;
    answer.filler_length = 120 * kOversizedMiB;
    return answer;
  });
  auto split = std::make_shared<OversizedSplitTransport>(
      direct, peer.port(), [](const S3Request& request) { return is_record_request(request, "PUT"); });
  oversized_support::HeapPeak peak;
  const auto pushed = run(split, cache_a, edited, false);
  const std::uint64_t held = peak.peak_above_start();
  std::cout << "[ figures ] stores: peak " << held / 1024 << " KiB, " << peer.requests().size() << " stores, "
            << split->taken() / 1024 << " KiB taken in, " << peer.body_bytes_sent() / 1024 << " KiB sent\n";
  ASSERT_FALSE(pushed);
  EXPECT_EQ(core_error_text(pushed.error()), "The S3 bucket returned an unreadable response.");
  EXPECT_LE(held, kSyncByteBudget + kOversizedSlack);

  // The next run stores (or adopts) every note, and another device gets them all.
  ASSERT_TRUE(run(direct, cache_a, edited, true));
  const auto b = run(direct, cache_b, sync_test::state_of({}), true);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->notes.size(), 60u);
}

}  // namespace
}  // namespace tarnix
