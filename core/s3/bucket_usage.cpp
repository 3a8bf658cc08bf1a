/*
 * Sums the sizes and counts of a vault's objects by kind and writes a byte count as short text.
 * add_object_to_usage holds the rules that map a name to a kind; a full listing and the stamping
 * of one stored object both go through it, so they count alike. The overloads without a time read
 * the system clock and pass it on, which leaves the others dependent on their arguments alone.
 */
#include "core/s3/bucket_usage.hpp"

#include <cstdio>
#include <limits>

namespace tarnix {
namespace {

// Counters only grow; a sum past the 64-bit range stays at the largest value
// rather than wrapping into a negative size.
void add_saturating(std::int64_t& counter, std::int64_t amount) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The test subtracts from the maximum because adding first could overflow, which is undefined
  // for signed integers. With 10 left below the maximum, an amount of 11 sets the counter to the
  // maximum.
  if (amount > 0 && counter > kMax - amount) {
    counter = kMax;
  } else {
    counter += amount;
  }
}

}  // namespace

std::int64_t unix_millis(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

void add_object_to_usage(BucketStorageUsage& usage, std::string_view name, std::int64_t size) {
  // A negative size adds no bytes, but the object still counts in `change_count` or `blob_count`.
  if (size < 0) size = 0;
  if (name == "Checkpoint.tarnixvault") {
    add_saturating(usage.checkpoint_bytes, size);
  } else if (name.ends_with(".tarnixchange")) {
    add_saturating(usage.changes_bytes, size);
    add_saturating(usage.change_count, 1);
  } else if (name.ends_with(".tarnixblob") || name.ends_with(".tarnixmedia")) {
    add_saturating(usage.blobs_bytes, size);
    add_saturating(usage.blob_count, 1);
  } else if (name.ends_with(".tarnixpasskey") || name.ends_with(".tarnixpasskeyrevoked")) {
    add_saturating(usage.passkeys_bytes, size);
  } else {
    // Leaving here keeps unrecognised names out of the total as well as out of the kinds.
    return;
  }
  add_saturating(usage.total_bytes, size);
}

BucketStorageUsage usage_from_listing(std::span<const ListedObject> objects,
                                      std::optional<std::int64_t> soft_quota_bytes,
                                      std::chrono::system_clock::time_point now) {
  BucketStorageUsage usage;
  usage.soft_quota_bytes = soft_quota_bytes;
  usage.measured_at = unix_millis(now);
  for (const ListedObject& object : objects) add_object_to_usage(usage, object.name, object.size);
  return usage;
}

BucketStorageUsage usage_from_listing(std::span<const ListedObject> objects,
                                      std::optional<std::int64_t> soft_quota_bytes) {
  return usage_from_listing(objects, soft_quota_bytes, std::chrono::system_clock::now());
}

void add_usage_and_stamp(BucketStorageUsage& usage, std::string_view name, std::int64_t size,
                         std::chrono::system_clock::time_point now) {
  add_object_to_usage(usage, name, size);
  // The time is replaced even when the name was not recognised and no sum changed.
  usage.measured_at = unix_millis(now);
}

void add_usage_and_stamp(BucketStorageUsage& usage, std::string_view name, std::int64_t size) {
  add_usage_and_stamp(usage, name, size, std::chrono::system_clock::now());
}

std::string format_byte_size(std::int64_t n) {
  if (n <= 0) return "Zero KB";
  if (n < 1'000) return std::to_string(n) + " bytes";
  struct Unit {
    double divisor;
    int decimals;
    const char* name;
  };
  // The unit follows from n before any rounding. 2,500 gives 2.5 with no decimals, an exact tie,
  // and prints "2 KB"; 1,234,567 prints "1.2 MB".
  const Unit unit = n < 1'000'000           ? Unit{1e3, 0, "KB"}
                    : n < 1'000'000'000     ? Unit{1e6, 1, "MB"}
                    : n < 1'000'000'000'000 ? Unit{1e9, 2, "GB"}
                                            : Unit{1e12, 2, "TB"};
  // printf rounds the binary value to nearest; an exact tie goes to even.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", unit.decimals, static_cast<double>(n) / unit.divisor,
                unit.name);
  return text;
}

}  // namespace tarnix
