#pragma once
// Measuring how much of the bucket a vault takes, by kind of object.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/s3/listed_object.hpp"
#include "core/s3/settings_records.hpp"

namespace tarnix {

// Milliseconds since 1970-01-01 UTC of `t`, truncated; 0 for a time before the epoch.
std::int64_t unix_millis(std::chrono::system_clock::time_point t);

// Adds one object by its logical name: "Checkpoint.tarnixvault" to the
// checkpoint, "*.tarnixchange" to the changes (and their count),
// "*.tarnixblob"/"*.tarnixmedia" to the blobs (and their count),
// "*.tarnixpasskey"/"*.tarnixpasskeyrevoked" to the passkeys; each of these
// also to the total. Other names change nothing. Sums saturate at the largest
// 64-bit value instead of overflowing. `size` is taken as 0 when negative.
void add_object_to_usage(BucketStorageUsage& usage, std::string_view name, std::int64_t size);

// A fresh measurement from a listing of the vault's objects (logical names).
BucketStorageUsage usage_from_listing(std::span<const ListedObject> objects,
                                      std::optional<std::int64_t> soft_quota_bytes,
                                      std::chrono::system_clock::time_point now);
BucketStorageUsage usage_from_listing(std::span<const ListedObject> objects,
                                      std::optional<std::int64_t> soft_quota_bytes);

// Adds one stored object and stamps the usage with the time `now`.
void add_usage_and_stamp(BucketStorageUsage& usage, std::string_view name, std::int64_t size,
                         std::chrono::system_clock::time_point now);
void add_usage_and_stamp(BucketStorageUsage& usage, std::string_view name, std::int64_t size);

// A short decimal size text: "Zero KB" for n <= 0, "N bytes" below 1,000,
// then "N KB" (no decimals), "N.N MB", "N.NN GB", "N.NN TB"; ties round to even.
std::string format_byte_size(std::int64_t n);

}  // namespace tarnix
