/*
 * Checks how the storage used in a bucket is added up by kind of object. A single object is
 * classified by its name and added to the sums; a listing repeats that for its entries and stamps
 * the time; a later upload can be added to an existing sum with a new stamp. Results are compared
 * as whole structs, so a change in an unrelated field fails too.
 */
#include "core/s3/bucket_usage.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

namespace tarnix {
namespace {

using std::chrono::system_clock;

// Takes negative values as well, for times before the epoch.
system_clock::time_point at_millis(std::int64_t ms) {
  return system_clock::time_point(std::chrono::milliseconds(ms));
}

TEST(BucketUsage, ObjectsAreClassifiedByName) {
  struct Row {
    const char* name;
    std::int64_t checkpoint, changes, change_count, blobs, blob_count, passkeys, total;
  };
  // Suffixes are matched with case and must end the name; the folder in front plays no part. Each
  // object is 10 bytes, and a name of no known kind adds nothing, not even to the total.
  const Row rows[] = {
      {"Checkpoint.tarnixvault", 10, 0, 0, 0, 0, 0, 10},
      {"x/Checkpoint.tarnixvault", 0, 0, 0, 0, 0, 0, 0},  // only the exact name is the checkpoint
      {"checkpoint.tarnixvault", 0, 0, 0, 0, 0, 0, 0},
      {"changes/abc.tarnixchange", 0, 10, 1, 0, 0, 0, 10},
      {".tarnixchange", 0, 10, 1, 0, 0, 0, 10},
      {"a.TARNIXCHANGE", 0, 0, 0, 0, 0, 0, 0},
      {"blobs/abc.tarnixblob", 0, 0, 0, 10, 1, 0, 10},
      {"media/0123.tarnixmedia", 0, 0, 0, 10, 1, 0, 10},
      {"k.tarnixpasskey", 0, 0, 0, 0, 0, 10, 10},
      {"k.tarnixpasskeyrevoked", 0, 0, 0, 0, 0, 10, 10},
      {"k.tarnixpasskey.bak", 0, 0, 0, 0, 0, 0, 0},
      {"notes.txt", 0, 0, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    BucketStorageUsage u;
    add_object_to_usage(u, row.name, 10);
    // Filled by position, so the order of the struct's fields matters here. The last two stay
    // unset because adding one object does not stamp the time.
    const BucketStorageUsage want{row.checkpoint, row.changes, row.change_count, row.blobs, row.blob_count,
                                  row.passkeys,   row.total,   std::nullopt,     0};
    EXPECT_EQ(u, want) << row.name;
  }
}

TEST(BucketUsage, NegativeSizeCountsAsZeroButStillCountsTheObject) {
  BucketStorageUsage u;
  add_object_to_usage(u, "a.tarnixchange", -50);
  EXPECT_EQ(u.changes_bytes, 0);
  EXPECT_EQ(u.change_count, 1);
  EXPECT_EQ(u.total_bytes, 0);
}

TEST(BucketUsage, SumsSaturateInsteadOfWrapping) {
  BucketStorageUsage u;
  // Five below the maximum, so adding 100 would overflow a signed integer. The kind's sum and the
  // total must each stop at the maximum.
  u.blobs_bytes = std::numeric_limits<std::int64_t>::max() - 5;
  u.total_bytes = std::numeric_limits<std::int64_t>::max() - 5;
  add_object_to_usage(u, "a.tarnixblob", 100);
  EXPECT_EQ(u.blobs_bytes, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(u.total_bytes, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(u.blob_count, 1);
}

TEST(BucketUsage, FromListing) {
  const std::vector<ListedObject> listing = {
      {"Checkpoint.tarnixvault", 100, std::nullopt, std::nullopt},
      {"changes/1.tarnixchange", 20, "\"e\"", 5},
      {"changes/2.tarnixchange", 30, std::nullopt, std::nullopt},
      {"blobs/1.tarnixblob", 7, std::nullopt, std::nullopt},
      {"media/1.tarnixmedia", -3, std::nullopt, std::nullopt},
      {"other", 1000, std::nullopt, std::nullopt},
  };
  const BucketStorageUsage u = usage_from_listing(listing, 500, at_millis(1700000000123));
  // Changes are 20 + 30 = 50. The media size of -3 counts as 0 but its object is counted, giving 7
  // bytes in 2 blobs. The total is 100 + 50 + 7 = 157, without the 1000 bytes of the unknown name.
  EXPECT_EQ(u, (BucketStorageUsage{100, 50, 2, 7, 2, 0, 157, 500, 1700000000123}));

  const BucketStorageUsage empty = usage_from_listing({}, std::nullopt, at_millis(42));
  EXPECT_EQ(empty, (BucketStorageUsage{0, 0, 0, 0, 0, 0, 0, std::nullopt, 42}));
}

TEST(BucketUsage, ClockBeforeTheEpochStampsZero) {
  EXPECT_EQ(usage_from_listing({}, std::nullopt, at_millis(-5000)).measured_at, 0);
  // Part milliseconds are cut off, so 1999 microseconds give 1.
  EXPECT_EQ(unix_millis(system_clock::time_point(std::chrono::microseconds(1999))), 1);
  EXPECT_EQ(unix_millis(system_clock::time_point(std::chrono::microseconds(-1))), 0);
}

TEST(BucketUsage, AddAndStamp) {
  BucketStorageUsage u{1, 2, 3, 4, 5, 6, 7, 99, 10};
  add_usage_and_stamp(u, "n.tarnixchange", 40, at_millis(2000));
  // 2 + 40 = 42 and 7 + 40 = 47, with one more change; the 99 is left alone.
  EXPECT_EQ(u, (BucketStorageUsage{1, 42, 4, 4, 5, 6, 47, 99, 2000}));
  // An object of another kind still stamps the time.
  add_usage_and_stamp(u, "readme", 40, at_millis(3000));
  EXPECT_EQ(u.total_bytes, 47);
  EXPECT_EQ(u.measured_at, 3000);
  add_usage_and_stamp(u, "p.tarnixpasskey", -1, at_millis(-1));
  EXPECT_EQ(u.passkeys_bytes, 6);
  // The stamp is replaced even by an earlier time, here one clamped to zero.
  EXPECT_EQ(u.measured_at, 0);
}

}  // namespace
}  // namespace tarnix
