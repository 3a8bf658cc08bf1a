// The in-memory bucket behind the real bucket client: create-only writes in
// both service modes, paged listings and injected faults.
#include "tests/support/memory_bucket.hpp"

#include <gtest/gtest.h>

#include "core/s3/s3_client.hpp"
#include "core/sync/object_id.hpp"
#include "engine_fixture.hpp"

namespace tarnix {
namespace {

using namespace sync_test;
using testing_support::BucketFault;
using testing_support::BucketRequest;
using testing_support::MemoryBucket;

// The bucket is handed over as the client's transport, so requests end in memory and the endpoint
// is never contacted. Callers keep their own pointer to the bucket to set faults and read its log.
std::shared_ptr<S3Client> client_over(std::shared_ptr<MemoryBucket> bucket) {
  S3SyncConfig settings;
  settings.endpoint = "http://127.0.0.1:9";
  settings.region = "us-east-1";
  settings.bucket = "bucket";
  settings.path_style = true;
  settings.access_key_id = "AKIDTEST";
  return std::make_shared<S3Client>(settings, SecureString("secret"), std::move(bucket), test_vault_id());
}

// With `conditional_put` off the bucket answers 501 to a create-only PUT, and the client has to
// find the existing object with a HEAD. Both modes must give the same result.
TEST(MemoryBucket, CreateOnlyWritesInBothModes) {
  for (const bool conditional : {true, false}) {
    auto bucket = std::make_shared<MemoryBucket>();
    bucket->conditional_put = conditional;
    auto client = client_over(bucket);
    const std::string name = change_object_name(std::string(64, 'a'));
    const std::vector<std::uint8_t> one{1}, two{2};
    EXPECT_TRUE(client->put_sync_object(name, one).value().created);
    bucket->take_log();
    // A name already taken is a successful answer with `created` false, not an error.
    EXPECT_FALSE(client->put_sync_object(name, two).value().created);
    const auto log = bucket->take_log();
    ASSERT_EQ(log.size(), conditional ? 1u : 2u);  // 501 mode: PUT, then HEAD
    // The first bytes must survive the second write.
    EXPECT_EQ(client->get_sync_object(name, 10).value(), one);
    EXPECT_EQ(bucket->overwrites(), 0u);
  }
}

TEST(MemoryBucket, ListingsFollowSmallPages) {
  auto bucket = std::make_shared<MemoryBucket>();
  bucket->page_size = 2;
  auto client = client_over(bucket);
  for (char c : std::string("abcde"))
    ASSERT_TRUE(client->put_sync_object(change_object_name(std::string(64, c)), {}));
  // A blob is stored too, so the Changes scope has something to leave out: 5 names there, 6 under
  // All.
  ASSERT_TRUE(client->put_sync_object(blob_object_name(std::string(64, 'f')), {}));
  bucket->take_log();
  const auto listed = client->list_sync_objects(SyncListScope::Changes).value();
  EXPECT_EQ(listed.size(), 5u);
  // Five names at two a page come as 2, 2 and 1, so three requests.
  EXPECT_EQ(bucket->take_log().size(), 3u);
  EXPECT_EQ(client->list_sync_objects(SyncListScope::All).value().size(), 6u);
}

TEST(MemoryBucket, Faults) {
  auto bucket = std::make_shared<MemoryBucket>();
  auto client = client_over(bucket);
  const std::string name = change_object_name(std::string(64, 'a'));
  BucketFault next = BucketFault::StoreThenLose;
  // The exchange resets `next`, so a fault strikes one request and the following ones succeed.
  // Assigning `next` again arms the next fault.
  bucket->fault = [&](const BucketRequest&) { return std::exchange(next, BucketFault::None); };
  EXPECT_FALSE(client->put_sync_object(name, std::vector<std::uint8_t>{1}));
  EXPECT_EQ(bucket->objects().size(), 1u);  // stored although the answer was lost
  next = BucketFault::Answer412;
  // A 412 means the name exists, so the client reports `created` false without an error, although
  // nothing was stored under this name.
  EXPECT_FALSE(client->put_sync_object(change_object_name(std::string(64, 'b')), {}).value().created);
  EXPECT_EQ(bucket->objects().size(), 1u);
  next = BucketFault::Status500;
  EXPECT_FALSE(client->head_checkpoint_object());
  next = BucketFault::ListOmitNewest;
  // The bucket holds one change, so omitting the newest leaves an empty listing that still counts
  // as a success.
  EXPECT_TRUE(client->list_sync_objects(SyncListScope::Changes).value().empty());
}

}  // namespace
}  // namespace tarnix
