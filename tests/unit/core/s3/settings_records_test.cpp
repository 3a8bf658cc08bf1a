/*
 * Checks how three bucket records are read from and written to JSON. S3SyncConfig and
 * BucketStorageUsage each have two readers, one for text bytes and one for a parsed json::Value; a
 * shared table drives both, so they must accept the same input and fail with the same message
 * part. Inputs on which the two readers differ, repeated names and over-long arrays, have their
 * own tests. S3WireConfig adds the secret, and is read from text but written by way of a value in
 * canonical form. A closing random loop writes all three and reads them back.
 */
#include "core/s3/settings_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <type_traits>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "tests/unit/core/s3/test_support.hpp"

namespace tarnix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::bytes_of;

// Holds the required members alone, in the order the writer emits them, so it serves both as input
// and as the expected text of cases that differ only in order, nulls or unknown members.
constexpr std::string_view kBaseConfig =
    R"({"endpoint":"https://e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k"})";

// A reading case: the input, and either the text the record is written back
// as or a part of the error message.
struct Case {
  // Also becomes the test name once each character other than a letter or digit is turned into an
  // underscore, so two names in one table must still differ after that: "path style null" becomes
  // path_style_null.
  const char* name;
  std::string_view input;
  std::string_view written;  // empty when the read must fail
  // Looked for inside the messages of both readers, so it may hold only wording that the two have
  // in common.
  std::string_view error = {};
};

// The writer appends to a string it is given; starting from an empty one yields just the record's
// text.
std::string write_config(const S3SyncConfig& config) {
  std::string out;
  write_s3_sync_config_json(config, out);
  return out;
}

std::string write_usage(const BucketStorageUsage& usage) {
  std::string out;
  write_bucket_storage_usage_json(usage, out);
  return out;
}

// Cases that read the same from JSON text and from an in-memory value.
const Case kConfigCases[] = {
    {"minimal object", kBaseConfig, kBaseConfig},
    {"members in another order",
     R"({"accessKeyId":"k","pathStyle":false,"prefix":"p","bucket":"b","region":"r","endpoint":"https://e"})",
     kBaseConfig},
    {"null optionals read as none",
     R"({"endpoint":"https://e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k",)"
     R"("softQuotaBytes":null,"notifyUrl":null})",
     kBaseConfig},
    {"large soft limit",
     R"({"endpoint":"https://e","region":"r","bucket":"b","prefix":"p","pathStyle":true,"accessKeyId":"k",)"
     R"("softQuotaBytes":10000000000})",
     R"({"endpoint":"https://e","region":"r","bucket":"b","prefix":"p","pathStyle":true,"accessKeyId":"k",)"
     R"("softQuotaBytes":10000000000})"},
    {"negative soft limit kept",
     R"({"endpoint":"https://e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k",)"
     R"("softQuotaBytes":-1,"notifyUrl":"off"})",
     R"({"endpoint":"https://e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k",)"
     R"("softQuotaBytes":-1,"notifyUrl":"off"})"},
    {"empty prefix kept",
     R"({"endpoint":"https://e","region":"r","bucket":"b","prefix":"","pathStyle":false,"accessKeyId":"k"})",
     R"({"endpoint":"https://e","region":"r","bucket":"b","prefix":"","pathStyle":false,"accessKeyId":"k"})"},
    {"unknown members skipped",
     R"({"endpoint":"https://e","x":{"deep":[1,{"a":null}]},"region":"r","bucket":"b","prefix":"p",)"
     R"("pathStyle":false,"accessKeyId":"k","secretAccessKey":"s"})",
     kBaseConfig},
    {"array of six", R"(["https://e","r","b","p",false,"k"])", kBaseConfig},
    {"array of eight with nulls", R"(["https://e","r","b","p",false,"k",null,null])", kBaseConfig},
    {"array of eight with values", R"(["https://e","r","b","p",false,"k",7,"wss://relay.example/"])",
     R"({"endpoint":"https://e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k",)"
     R"("softQuotaBytes":7,"notifyUrl":"wss://relay.example/"})"},
    {"soft limit with exponent",
     R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k","softQuotaBytes":1e10})",
     "", "invalid type: floating point"},
    {"soft limit with fraction",
     R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k",)"
     R"("softQuotaBytes":10000000000.0})",
     "", "invalid type: floating point"},
    {"soft limit as text",
     R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k",)"
     R"("softQuotaBytes":"10000000000"})",
     "", "invalid type: string"},
    {"soft limit out of range",
     R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k",)"
     R"("softQuotaBytes":9223372036854775808})",
     "", "expected i64"},
    {"path style as number",
     R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":1,"accessKeyId":"k"})", "",
     "expected a boolean"},
    {"path style as text",
     R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":"true","accessKeyId":"k"})", "",
     "expected a boolean"},
    {"path style null",
     R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":null,"accessKeyId":"k"})", "",
     "invalid type: null"},
    {"endpoint null",
     R"({"endpoint":null,"region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k"})", "",
     "expected a string"},
    {"missing prefix", R"({"endpoint":"e","region":"r","bucket":"b","pathStyle":false,"accessKeyId":"k"})",
     "", "missing field `prefix`"},
    {"name differing in case is unknown",
     R"({"Endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k"})", "",
     "missing field `endpoint`"},
    {"array of five", R"(["e","r","b","p",false])", "",
     "invalid length 5, expected struct S3SyncConfig with 8 elements"},
    {"not a record", R"("config")", "", "expected struct S3SyncConfig"},
    {"null record", "null", "", "invalid type: null, expected struct S3SyncConfig"},
};

// Empty fixture: it only ties the case table to the test body, and each row runs as a test of its
// own.
class ConfigCases : public ::testing::TestWithParam<Case> {};

// The rows pin strict typing. A soft limit must be written as an integer, so 1e10 is refused
// though it is a whole number, and 9223372036854775808, one above the largest signed 64-bit value,
// is out of range. Path style takes no number or text in place of a boolean. In array form the two
// optional members may be left off the end, so six elements read but five do not.
TEST_P(ConfigCases, TextAndValueReadersAgree) {
  const Case& c = GetParam();
  auto from_text = read_s3_sync_config_json(bytes_of(c.input));
  auto value = json::parse_value(c.input);
  // Each input must be valid JSON even when the record is wrong, or the failure would come from
  // the parser and not from the reader under test.
  ASSERT_TRUE(value.has_value()) << value.error().message;
  auto from_value = s3_sync_config_from_argument(*value);
  // An empty expected text marks a failing case; no successful write is empty, since a record
  // always has its braces.
  if (c.written.empty()) {
    ASSERT_FALSE(from_text.has_value());
    ASSERT_FALSE(from_value.has_value());
    EXPECT_THAT(from_text.error().message, HasSubstr(c.error));
    EXPECT_THAT(from_value.error().message, HasSubstr(c.error));
  } else {
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
    ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
    // Comparing the written text checks the values against the table. The equality below then
    // carries that result over to the value reader, so one write is enough.
    EXPECT_EQ(write_config(*from_text), c.written);
    EXPECT_EQ(*from_value, *from_text);
  }
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so the readable case
// names are converted here.
INSTANTIATE_TEST_SUITE_P(S3SyncConfig, ConfigCases, ::testing::ValuesIn(kConfigCases), [](const auto& info) {
  std::string name;
  for (const char ch : std::string_view(info.param.name)) {
    // isalnum is undefined for negative arguments other than EOF, and a plain char may be
    // negative, hence the cast.
    name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  }
  return name;
});

// One of the inputs on which the readers differ, so it cannot be a row in the shared table. The
// text reader stops at the second "endpoint".
TEST(S3SyncConfig, RepeatedMemberRefusedInTextButLastWinsInValue) {
  constexpr std::string_view kInput =
      R"({"endpoint":"first","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k",)"
      R"("endpoint":"second"})";
  auto from_text = read_s3_sync_config_json(bytes_of(kInput));
  ASSERT_FALSE(from_text.has_value());
  EXPECT_THAT(from_text.error().message, HasSubstr("duplicate field `endpoint`"));

  // The same text passes through parse_value without an error, and the record built from it holds
  // the later of the two endpoints.
  auto from_value = s3_sync_config_from_argument(*json::parse_value(kInput));
  ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
  EXPECT_EQ(from_value->endpoint, "second");
}

// Nine elements for a record of eight. Both readers refuse them but word it differently: the text
// reader complains of what follows the eighth element, while the value reader can give the full
// length.
TEST(S3SyncConfig, OverLongArrayRefusedByBothReaders) {
  constexpr std::string_view kNine = R"(["e","r","b","p",false,"k",1,"u","extra"])";
  auto from_text = read_s3_sync_config_json(bytes_of(kNine));
  ASSERT_FALSE(from_text.has_value());
  EXPECT_THAT(from_text.error().message, HasSubstr("trailing characters"));

  auto from_value = s3_sync_config_from_argument(*json::parse_value(kNine));
  ASSERT_FALSE(from_value.has_value());
  EXPECT_THAT(from_value.error().message, HasSubstr("invalid length 9, expected fewer elements in array"));
}

TEST(S3SyncConfig, DebugTextListsEveryFieldInOrder) {
  // Built by position, so the values follow the declared field order, and a reordering of the
  // struct would show up here. One optional is empty and the other set, to cover both the None and
  // the Some form.
  S3SyncConfig c{"https://e", "auto", "b", "", true, "AKID", std::nullopt, "off"};
  EXPECT_EQ(
      debug_s3_sync_config(c),
      R"(S3SyncConfig { endpoint: "https://e", region: "auto", bucket: "b", prefix: "", path_style: true, )"
      R"(access_key_id: "AKID", soft_quota_bytes: None, notify_url: Some("off") })");
}

// The passkeys count has a default that the other numbers lack: left out it reads as 0, but null
// is refused. That default also explains the array of five, where the sixth place is filled in and
// the seventh is the first one missing, so the length reported is 6. Totals are taken as given: in
// the array of nine the parts 1, 2, 4 and 6 add up to 13, yet the total stays 7. Negative numbers
// are kept too.
const Case kUsageCases[] = {
    {"full object",
     R"({"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,"passkeysBytes":6,)"
     R"("totalBytes":13,"softQuotaBytes":100,"measuredAt":1700000000000})",
     R"({"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,"passkeysBytes":6,)"
     R"("totalBytes":13,"softQuotaBytes":100,"measuredAt":1700000000000})"},
    {"passkeys missing reads as zero",
     R"({"measuredAt":9,"totalBytes":7,"blobCount":5,"blobsBytes":4,"changeCount":3,"changesBytes":2,)"
     R"("checkpointBytes":1})",
     R"({"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,"passkeysBytes":0,)"
     R"("totalBytes":7,"measuredAt":9})"},
    {"passkeys null refused",
     R"({"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,"passkeysBytes":null,)"
     R"("totalBytes":13,"measuredAt":9})",
     "", "invalid type: null"},
    {"missing measuredAt",
     R"({"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,"totalBytes":13})",
     "", "missing field `measuredAt`"},
    {"array of nine", "[1,2,3,4,5,6,7,null,9]",
     R"({"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,"passkeysBytes":6,)"
     R"("totalBytes":7,"measuredAt":9})"},
    {"array of eight", "[1,2,3,4,5,6,7,null]", "",
     "invalid length 8, expected struct BucketStorageUsage with 9 elements"},
    {"array of five reports the total", "[1,2,3,4,5]", "",
     "invalid length 6, expected struct BucketStorageUsage with 9 elements"},
    {"negative counts kept", "[-1,-2,-3,-4,-5,-6,-7,-8,-9]",
     R"({"checkpointBytes":-1,"changesBytes":-2,"changeCount":-3,"blobsBytes":-4,"blobCount":-5,)"
     R"("passkeysBytes":-6,"totalBytes":-7,"softQuotaBytes":-8,"measuredAt":-9})"},
    {"not a record", "true", "", "expected struct BucketStorageUsage"},
};

// A separate fixture type, because the cases of a parameterised suite run every test body defined
// for it, and config rows would not fit the usage readers.
class UsageCases : public ::testing::TestWithParam<Case> {};

// Same scheme as for the config: both readers must fail with the shared message part, or both must
// yield the record whose written text the row gives.
TEST_P(UsageCases, TextAndValueReadersAgree) {
  const Case& c = GetParam();
  auto from_text = read_bucket_storage_usage_json(bytes_of(c.input));
  auto from_value = bucket_storage_usage_from_value(*json::parse_value(c.input));
  if (c.written.empty()) {
    ASSERT_FALSE(from_text.has_value());
    ASSERT_FALSE(from_value.has_value());
    EXPECT_THAT(from_text.error().message, HasSubstr(c.error));
    EXPECT_THAT(from_value.error().message, HasSubstr(c.error));
  } else {
    ASSERT_TRUE(from_text.has_value()) << from_text.error().message;
    ASSERT_TRUE(from_value.has_value()) << from_value.error().message;
    EXPECT_EQ(write_usage(*from_text), c.written);
    EXPECT_EQ(*from_value, *from_text);
  }
}

INSTANTIATE_TEST_SUITE_P(BucketStorageUsage, UsageCases, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char ch : std::string_view(info.param.name)) {
                             // Same conversion as for the config cases; "passkeys null refused"
                             // becomes passkeys_null_refused.
                             name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
                           }
                           return name;
                         });

// ---- S3WireConfig ----------------------------------------------------------------

constexpr std::string_view kWire =
    R"({"endpoint":"https://e","region":"r","bucket":"b","prefix":"p","pathStyle":true,"accessKeyId":"k",)"
    R"("secretAccessKey":"s/e\"c","softQuotaBytes":-1,"notifyUrl":"wss://r/x"})";

TEST(S3WireConfig, SecretIsHeldInSecureStorage) {
  // Checked at compile time: changing the field to a plain string would stop the build, whatever
  // the tests do at run time.
  static_assert(std::is_same_v<decltype(S3WireConfig::secret_access_key), SecureString>);
  auto c = read_s3_wire_config_json(bytes_of(kWire));
  ASSERT_TRUE(c.has_value()) << c.error().message;
  // The JSON text holds an escaped quote, so this also shows that the secret is unescaped on its
  // way into secure storage.
  EXPECT_EQ(c->secret_access_key.view(), "s/e\"c");
}

// Canonical form sorts the members by name, so accessKeyId comes first here although kWire starts
// with endpoint. The quote in the secret is escaped but the slashes are not; a writer that escaped
// them would produce different bytes for the same record.
TEST(S3WireConfig, ValueIsWrittenCanonicallyWithBareSlash) {
  auto c = read_s3_wire_config_json(bytes_of(kWire));
  ASSERT_TRUE(c.has_value()) << c.error().message;
  std::string out;
  json::write_canonical_json(s3_wire_config_to_value(*c), false, out);
  EXPECT_EQ(
      out,
      R"({"accessKeyId":"k","bucket":"b","endpoint":"https://e","notifyUrl":"wss://r/x","pathStyle":true,)"
      R"("prefix":"p","region":"r","secretAccessKey":"s/e\"c","softQuotaBytes":-1})");
}

TEST(S3WireConfig, OptionalMembersLeftOutOfTheValue) {
  // Both optionals are empty and so is the secret, to show that the two kinds of emptiness are
  // treated differently.
  S3WireConfig c =
      wire_config_of(S3SyncConfig{"e", "r", "b", "", false, "k", std::nullopt, std::nullopt}, "");
  const json::Value v = s3_wire_config_to_value(c);
  // An unset optional is left out and not written as null. The empty secret is still written,
  // because the reader treats that member as required and would fail with "missing field" without
  // it.
  EXPECT_EQ(v.find("softQuotaBytes"), nullptr);
  EXPECT_EQ(v.find("notifyUrl"), nullptr);
  ASSERT_NE(v.find("secretAccessKey"), nullptr);
  EXPECT_EQ(v.find("secretAccessKey")->as_string(), "");
}

TEST(S3WireConfig, ReadingCases) {
  struct Row {
    std::string_view input;
    std::string_view error;  // empty: reads
  };
  // The secret may be empty but not missing or null. In array form it takes the seventh place, so
  // the six elements that make a full S3SyncConfig are one short here, seven or nine are fine, and
  // a tenth is refused. Anything but blanks after the closing brace is refused as well.
  const Row rows[] = {
      {R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k"})",
       "missing field `secretAccessKey`"},
      {R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k",)"
       R"("secretAccessKey":""})",
       ""},
      {R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k",)"
       R"("secretAccessKey":null})",
       "invalid type: null, expected a string"},
      {R"({"endpoint":"e","region":"r","bucket":"b","bucket":"b","prefix":"p","pathStyle":false,)"
       R"("accessKeyId":"k","secretAccessKey":"s"})",
       "duplicate field `bucket`"},
      {R"(["e","r","b","p",false,"k","s"])", ""},
      {R"(["e","r","b","p",false,"k","s",null,null])", ""},
      {R"(["e","r","b","p",false,"k"])", "invalid length 6, expected struct S3WireConfig with 9 elements"},
      {R"(["e","r","b","p",false,"k","s",1,"u",2])", "trailing characters"},
      {"null", "invalid type: null, expected struct S3WireConfig"},
      {R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k",)"
       R"("secretAccessKey":"s"} x)",
       "trailing characters"},
  };
  for (const Row& row : rows) {
    auto c = read_s3_wire_config_json(bytes_of(row.input));
    if (row.error.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(c.has_value()) << row.input << ": " << c.error().message;
    } else {
      // ASSERT and not EXPECT, because the next line reads error(), which must not be called on a
      // result that holds a record.
      ASSERT_FALSE(c.has_value()) << row.input;
      EXPECT_THAT(c.error().message, HasSubstr(row.error)) << row.input;
    }
  }
}

TEST(S3WireConfig, DebugTextNeverShowsTheSecret) {
  auto c = read_s3_wire_config_json(bytes_of(kWire));
  ASSERT_TRUE(c.has_value());
  // Replaces the short secret of kWire with a distinctive one. The check below looks for its first
  // part only, so debug text that cut the secret short would fail too.
  c->secret_access_key = SecureString("wJalrXUtnFEMI-very-secret");
  const std::string text = debug_s3_wire_config(*c);
  EXPECT_THAT(text, Not(HasSubstr("wJalrXUtnFEMI")));
  // The fixed marker stands in the secret's own place between its neighbours, so the field is
  // still listed but its value is not.
  EXPECT_THAT(text,
              HasSubstr(R"(access_key_id: "k", secret_access_key: <redacted>, soft_quota_bytes: Some(-1))"));
}

// Splitting drops the secret and joining puts it back. kWire sets both optionals and a path style
// of true, so losing any of these on the way would break the equality.
TEST(S3WireConfig, SplitsIntoSettingsAndSecret) {
  auto c = read_s3_wire_config_json(bytes_of(kWire));
  ASSERT_TRUE(c.has_value());
  const S3SyncConfig settings = sync_config_of(*c);
  EXPECT_EQ(wire_config_of(settings, c->secret_access_key.view()), *c);
}

// ---- Property: write then read gives the same record -------------------------------

S3SyncConfig random_config(std::mt19937_64& rng) {
  using testing_support::random_i64;
  using testing_support::random_text;
  // Each draw advances the caller's generator, so adding, removing or reordering a draw changes
  // all records that follow for the same seed.
  S3SyncConfig c;
  c.endpoint = random_text(rng);
  c.region = random_text(rng);
  c.bucket = random_text(rng);
  c.prefix = random_text(rng);
  c.path_style = rng() % 2;
  c.access_key_id = random_text(rng);
  // Each optional is set about half the time, independently of the other, so the loop meets
  // records with both, one or none of them.
  if (rng() % 2) c.soft_quota_bytes = random_i64(rng);
  if (rng() % 2) c.notify_url = random_text(rng);
  return c;
}

// The numbers are drawn independently, so the total need not match the parts; reading and writing
// must carry such records unchanged.
BucketStorageUsage random_usage(std::mt19937_64& rng) {
  using testing_support::random_i64;
  BucketStorageUsage u;
  u.checkpoint_bytes = random_i64(rng);
  u.changes_bytes = random_i64(rng);
  u.change_count = random_i64(rng);
  u.blobs_bytes = random_i64(rng);
  u.blob_count = random_i64(rng);
  u.passkeys_bytes = random_i64(rng);
  u.total_bytes = random_i64(rng);
  if (rng() % 2) u.soft_quota_bytes = random_i64(rng);
  u.measured_at = random_i64(rng);
  return u;
}

TEST(BucketRecordsProperty, WrittenTextReadsBackEqual) {
  // A fixed seed repeats the same sequence of draws on each run, so a failing round can be
  // reproduced.
  std::mt19937_64 rng(0x5eed1109);
  for (int i = 0; i < 500; ++i) {
    const S3SyncConfig config = random_config(rng);
    const std::string config_text = write_config(config);
    auto config_back = read_s3_sync_config_json(bytes_of(config_text));
    // Stops at the first text that does not read, since the comparison below dereferences the
    // result; the text is printed to show which record it was.
    ASSERT_TRUE(config_back.has_value()) << config_text << ": " << config_back.error().message;
    EXPECT_EQ(*config_back, config) << config_text;

    const BucketStorageUsage usage = random_usage(rng);
    const std::string usage_text = write_usage(usage);
    auto usage_back = read_bucket_storage_usage_json(bytes_of(usage_text));
    ASSERT_TRUE(usage_back.has_value()) << usage_text << ": " << usage_back.error().message;
    EXPECT_EQ(*usage_back, usage) << usage_text;

    // Uses a fresh config instead of the one above, with a random secret, so escaping in the
    // secret is exercised along with the other text fields.
    const S3WireConfig wire = wire_config_of(random_config(rng), testing_support::random_text(rng));
    std::string wire_text;
    // The wire record goes out through a value and canonical text, with its members sorted by
    // name, so this round trip also shows that the reader does not depend on member order.
    json::write_canonical_json(s3_wire_config_to_value(wire), false, wire_text);
    auto wire_back = read_s3_wire_config_json(bytes_of(wire_text));
    ASSERT_TRUE(wire_back.has_value()) << wire_text << ": " << wire_back.error().message;
    EXPECT_EQ(*wire_back, wire) << wire_text;
  }
}

}  // namespace
}  // namespace tarnix
