/*
 * Tables of raw settings text check the helpers that clean up endpoint, bucket and prefix, choose
 * the signing region and print byte counts.
 */
#include "core/s3/s3_settings.hpp"

#include <gtest/gtest.h>

#include "core/s3/bucket_usage.hpp"

namespace tarnix {
namespace {

S3SyncConfig with_endpoint(std::string endpoint, std::string region = "") {
  S3SyncConfig config;
  config.endpoint = std::move(endpoint);
  config.region = std::move(region);
  return config;
}

TEST(S3Settings, EndpointUrl) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"s3.example.com", "https://s3.example.com"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"HTTPS://S3.Example.com", "HTTPS://S3.Example.com"},
      {"HtTp://x", "HtTp://x"},
      {"  https://s3.example.com///  ", "https://s3.example.com"},
      {"  ///  ", ""},
      {"", ""},
      {"\xC2\xA0s3.example.com\xE3\x80\x80", "https://s3.example.com"},
      {"http:/", "https://http:"},
  };
  for (const Row& row : rows) EXPECT_EQ(s3_endpoint_url(with_endpoint(row.in)), row.out) << row.in;
}

TEST(S3Settings, BucketAndPrefix) {
  S3SyncConfig config;
  config.bucket = "  my-bucket\t";
  config.prefix = " /team/notes/ ";
  EXPECT_EQ(s3_bucket_name(config), "my-bucket");
  EXPECT_EQ(s3_key_prefix(config), "team/notes");
  config.prefix = "///";
  EXPECT_EQ(s3_key_prefix(config), "");
  // Only the outer slashes go; a double slash inside is part of the object key and stays.
  config.prefix = "a//b/";
  EXPECT_EQ(s3_key_prefix(config), "a//b");
  config.prefix = "Mixed Case%20";
  EXPECT_EQ(s3_key_prefix(config), "Mixed Case%20");
}

TEST(S3Settings, SigningRegion) {
  struct Row {
    const char* endpoint;
    const char* region;
    const char* expected;
  };
  // A region that is set wins after trimming. Otherwise "auto" needs the host to be
  // r2.cloudflarestorage.com or to end in it after a dot, so "abcr2." and names with more labels
  // behind fall back to us-east-1, as does an endpoint that does not parse.
  const Row rows[] = {
      {"https://abc.r2.cloudflarestorage.com", "", "auto"},
      {"abc.eu.r2.cloudflarestorage.com", "  ", "auto"},
      {"r2.cloudflarestorage.com", "", "auto"},
      {"https://ABC.R2.CloudflareStorage.com/", "", "auto"},
      {"https://abc.r2.cloudflarestorage.com", " EU-West-1 ", "EU-West-1"},
      {"https://s3.amazonaws.com", "", "us-east-1"},
      {"https://abcr2.cloudflarestorage.com", "", "us-east-1"},
      {"https://r2.cloudflarestorage.com.evil.com", "", "us-east-1"},
      {"https://x.r2.cloudflarestorage.com.evil.com", "", "us-east-1"},
      {"https://bad host", "", "us-east-1"},
      {"", "", "us-east-1"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(s3_signing_region(with_endpoint(row.endpoint, row.region)), row.expected) << row.endpoint;
  EXPECT_TRUE(is_r2_endpoint("  acc.r2.cloudflarestorage.com  "));
  EXPECT_FALSE(is_r2_endpoint("https://"));
}

TEST(S3Settings, FormatByteSize) {
  struct Row {
    std::int64_t n;
    const char* text;
  };
  // Ties round to even: 1500 gives 2 KB and so does 2500. The unit is chosen before rounding, so
  // 999'999 reads 1000 KB and not 1.0 MB. Zero and negative counts share one text.
  const Row rows[] = {
      {0, "Zero KB"},
      {-5, "Zero KB"},
      {1, "1 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},
      {2500, "2 KB"},
      {999'999, "1000 KB"},
      {1'000'000, "1.0 MB"},
      {1'250'000, "1.2 MB"},
      {1'234'567'890, "1.23 GB"},
      {1'000'000'000'000, "1.00 TB"},
  };
  for (const Row& row : rows) EXPECT_EQ(format_byte_size(row.n), row.text) << row.n;
}

}  // namespace
}  // namespace tarnix
