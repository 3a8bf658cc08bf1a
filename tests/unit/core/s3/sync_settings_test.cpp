#include "core/s3/sync_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/json/reader.hpp"
#include "tests/unit/core/s3/test_support.hpp"

namespace tarnix {
namespace {

using ::testing::HasSubstr;
using testing_support::bytes_of;

json::VaultId test_id() {
  return *json::VaultId::parse("00112233-4455-6677-8899-aabbccddeeff");
}

Wire full_settings() {
  Wire w;
  w.vault_id = test_id();
  w.config = S3SyncConfig{"https://s3.example.com", "auto", "notes", "", true, "AKID", 5000000000, "off"};
  w.usage = BucketStorageUsage{1, 2, 3, 4, 5, 6, 21, std::nullopt, 1700000000000};
  return w;
}

std::string write_file(const Wire& w) {
  std::string out;
  write_sync_settings_json(w, out);
  return out;
}

constexpr std::string_view kGolden =
    R"({"kind":"s3","vaultID":"00112233-4455-6677-8899-AABBCCDDEEFF","config":{"endpoint":"https://s3.example.com",)"
    R"("region":"auto","bucket":"notes","prefix":"","pathStyle":true,"accessKeyId":"AKID","softQuotaBytes":5000000000,)"
    R"("notifyUrl":"off"},"usage":{"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,)"
    R"("passkeysBytes":6,"totalBytes":21,"measuredAt":1700000000000}})";

TEST(SyncSettingsFile, GoldenText) {
  EXPECT_EQ(write_file(full_settings()), kGolden);
  Wire without_usage = full_settings();
  without_usage.usage.reset();
  EXPECT_EQ(write_file(without_usage),
            R"({"kind":"s3","vaultID":"00112233-4455-6677-8899-AABBCCDDEEFF","config":{"endpoint":)"
            R"("https://s3.example.com","region":"auto","bucket":"notes","prefix":"","pathStyle":true,)"
            R"("accessKeyId":"AKID","softQuotaBytes":5000000000,"notifyUrl":"off"}})");
}

TEST(SyncSettingsFile, GoldenReadsBack) {
  auto parsed = parse_sync_settings(bytes_of(kGolden));
  ASSERT_TRUE(parsed.has_value()) << core_error_text(parsed.error());
  ASSERT_TRUE(parsed->has_value());
  EXPECT_EQ(**parsed, full_settings());
}

constexpr std::string_view kConfig =
    R"({"endpoint":"e","region":"r","bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k"})";

std::string file_with(std::string_view members) {
  return std::string(R"({"kind":"s3","vaultID":"00112233-4455-6677-8899-aabbccddeeff","config":)") +
         std::string(kConfig) + std::string(members) + "}";
}

// Inputs that read as settings; each is written back as `written`.
TEST(SyncSettingsFile, ReadsAndWritesBack) {
  const std::string base_written =
      R"({"kind":"s3","vaultID":"00112233-4455-6677-8899-AABBCCDDEEFF","config":)" + std::string(kConfig) +
      "}";
  struct Row {
    std::string input;
    std::string written;
  };
  const Row rows[] = {
      {file_with(""), base_written},
      {file_with(R"(,"usage":null)"), base_written},
      {file_with(R"(,"extra":[1,2,{"x":null}],"usage":null)"), base_written},
      // The vault id in other accepted forms is written back upper-case.
      {R"({"vaultID":" {00112233-4455-6677-8899-AABBCCDDEEFF}\n","config":)" + std::string(kConfig) +
           R"(,"kind":"s3"})",
       base_written},
      {R"({"kind":"s3","vaultID":"URN:UUID:00112233-4455-6677-8899-aabbccddeeff","config":)" +
           std::string(kConfig) + "}",
       base_written},
      {R"({"kind":"s3","vaultID":"00112233445566778899aabbccddeeff","config":["e","r","b","p",false,"k"]})",
       base_written},
      // A repeated member keeps its last value in this file.
      {R"({"kind":"s3","vaultID":"00112233-4455-6677-8899-aabbccddeeff","config":{"endpoint":"x","region":"r",)"
       R"("bucket":"b","prefix":"p","pathStyle":false,"accessKeyId":"k","endpoint":"e"}})",
       base_written},
      {file_with(R"(,"usage":[1,2,3,4,5,6,7,null,9])"),
       R"({"kind":"s3","vaultID":"00112233-4455-6677-8899-AABBCCDDEEFF","config":)" + std::string(kConfig) +
           R"(,"usage":{"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,)"
           R"("passkeysBytes":6,"totalBytes":7,"measuredAt":9}})"},
      {file_with(
           R"(,"usage":{"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,)"
           R"("totalBytes":7,"measuredAt":9,"unknown":true})"),
       R"({"kind":"s3","vaultID":"00112233-4455-6677-8899-AABBCCDDEEFF","config":)" + std::string(kConfig) +
           R"(,"usage":{"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,)"
           R"("passkeysBytes":0,"totalBytes":7,"measuredAt":9}})"},
  };
  for (const Row& row : rows) {
    auto parsed = parse_sync_settings(bytes_of(row.input));
    ASSERT_TRUE(parsed.has_value()) << row.input << ": " << core_error_text(parsed.error());
    ASSERT_TRUE(parsed->has_value()) << row.input;
    EXPECT_EQ(write_file(**parsed), row.written) << row.input;
  }
}

TEST(SyncSettingsFile, KindDecidesWhetherThereAreSettings) {
  struct Row {
    std::string input;
    bool settings;
    CoreErrorKind error;  // Other == no error expected when `text` is empty
    std::string_view text;
  };
  const Row rows[] = {
      {R"({"vaultID":"x"})", false, CoreErrorKind::Other, ""},
      {R"({"kind":null,"vaultID":"x"})", false, CoreErrorKind::Other, ""},
      {R"({"kind":"folder","path":"C:\\x"})", false, CoreErrorKind::Other, ""},
      // The last "kind" counts.
      {R"({"kind":"s3","kind":"folder"})", false, CoreErrorKind::Other, ""},
      {file_with(""), true, CoreErrorKind::Other, ""},
      {R"({"kind":"S3"})", false, CoreErrorKind::Other, "Unsupported sync kind"},
      {R"({"kind":5})", false, CoreErrorKind::Other, "Unsupported sync kind."},
      {R"({"kind":["s3"]})", false, CoreErrorKind::Other, "Unsupported sync kind."},
      {R"(["s3"])", false, CoreErrorKind::Other, "Invalid sync settings JSON."},
      {R"("s3")", false, CoreErrorKind::Other, "Invalid sync settings JSON."},
      {R"({"kind":"s3")", false, CoreErrorKind::Json, "JSON error: "},
      {R"({"kind":"folder"} {})", false, CoreErrorKind::Json, "trailing characters"},
      {"", false, CoreErrorKind::Json, "JSON error: "},
      {R"({"kind":"s3","config":["e","r","b","p",false,"k"]})", false, CoreErrorKind::Json,
       "missing field `vaultID`"},
      {R"({"kind":"s3","vaultID":"00112233-4455-6677-8899-aabbccddeeff"})", false, CoreErrorKind::Json,
       "missing field `config`"},
      {R"({"kind":"s3","vaultID":"00112233-4455-6677-8899-aabbccddeeff0","config":[]})", false,
       CoreErrorKind::Json, "JSON error: "},
      {R"({"kind":"s3","vaultID":7,"config":["e","r","b","p",false,"k"]})", false, CoreErrorKind::Json,
       "expected a string"},
      {file_with(
           R"(,"usage":{"checkpointBytes":1,"changesBytes":2,"changeCount":3,"blobsBytes":4,"blobCount":5,)"
           R"("passkeysBytes":null,"totalBytes":7,"measuredAt":9})"),
       false, CoreErrorKind::Json, "invalid type: null"},
      {file_with(R"(,"usage":{"checkpointBytes":1.5,"changesBytes":2,"changeCount":3,"blobsBytes":4,)"
                 R"("blobCount":5,"totalBytes":7,"measuredAt":9})"),
       false, CoreErrorKind::Json, "floating point"},
  };
  for (const Row& row : rows) {
    auto parsed = parse_sync_settings(bytes_of(row.input));
    if (row.text.empty()) {
      ASSERT_TRUE(parsed.has_value()) << row.input << ": " << core_error_text(parsed.error());
      EXPECT_EQ(parsed->has_value(), row.settings) << row.input;
    } else {
      ASSERT_FALSE(parsed.has_value()) << row.input;
      EXPECT_EQ(parsed.error().kind, row.error) << row.input;
      EXPECT_THAT(core_error_text(parsed.error()), HasSubstr(row.text)) << row.input;
    }
  }
}

TEST(SyncSettingsFile, UnsupportedKindTextsAreExact) {
  auto text_kind = parse_sync_settings(bytes_of(R"({"kind":"dropbox"})"));
  ASSERT_FALSE(text_kind.has_value());
  EXPECT_EQ(core_error_text(text_kind.error()), "Unsupported sync kind");
  auto other_kind = parse_sync_settings(bytes_of(R"({"kind":true})"));
  ASSERT_FALSE(other_kind.has_value());
  EXPECT_EQ(core_error_text(other_kind.error()), "Unsupported sync kind.");
}

TEST(Wire, ArrayFormsFromValue) {
  struct Row {
    std::string input;
    std::string_view error;  // empty: reads
    bool usage = false;
  };
  const std::string id = R"("00112233-4455-6677-8899-aabbccddeeff")";
  const Row rows[] = {
      {"[" + id + "," + std::string(kConfig) + "]", ""},
      {"[" + id + "," + std::string(kConfig) + ",null]", ""},
      {"[" + id + "," + std::string(kConfig) + ",[0,0,0,0,0,0,0,null,0]]", "", true},
      {"[" + id + "]", "invalid length 1, expected struct Wire with 3 elements"},
      {"[]", "invalid length 0, expected struct Wire with 3 elements"},
      {"[" + id + "," + std::string(kConfig) + ",null,1]",
       "invalid length 4, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct Wire"},
  };
  for (const Row& row : rows) {
    auto value = json::parse_value(row.input);
    ASSERT_TRUE(value.has_value()) << row.input;
    auto wire = wire_from_value(*value);
    if (row.error.empty()) {
      ASSERT_TRUE(wire.has_value()) << row.input << ": " << wire.error().message;
      EXPECT_EQ(wire->vault_id, test_id());
      EXPECT_EQ(wire->usage.has_value(), row.usage);
    } else {
      ASSERT_FALSE(wire.has_value()) << row.input;
      EXPECT_THAT(wire.error().message, HasSubstr(row.error)) << row.input;
    }
  }
}

TEST(Wire, TextReaderRefusesRepeatedMembers) {
  const std::string input = R"({"vaultID":"00112233-4455-6677-8899-aabbccddeeff","config":)" +
                            std::string(kConfig) + R"(,"vaultID":"00112233-4455-6677-8899-aabbccddeeff"})";
  auto wire = read_wire_json(bytes_of(input));
  ASSERT_FALSE(wire.has_value());
  EXPECT_THAT(wire.error().message, HasSubstr("duplicate field `vaultID`"));
  auto without =
      read_wire_json(bytes_of(R"({"kind":"s3","vaultID":"00112233-4455-6677-8899-aabbccddeeff","config":)" +
                              std::string(kConfig) + "}"));
  ASSERT_TRUE(without.has_value()) << without.error().message;
  EXPECT_EQ(without->vault_id, test_id());
}

TEST(Wire, DebugText) {
  EXPECT_THAT(debug_wire(full_settings()),
              HasSubstr(R"(Wire { vault_id: 00112233-4455-6677-8899-AABBCCDDEEFF, config: S3SyncConfig {)"));
}

TEST(SyncSettingsProperty, FileReadsBackEqual) {
  std::mt19937_64 rng(0xf11e);
  for (int i = 0; i < 300; ++i) {
    Wire w;
    for (auto& b : w.vault_id.bytes) b = static_cast<std::uint8_t>(rng());
    w.config.endpoint = testing_support::random_text(rng);
    w.config.region = testing_support::random_text(rng);
    w.config.bucket = testing_support::random_text(rng);
    w.config.prefix = testing_support::random_text(rng);
    w.config.path_style = rng() % 2;
    w.config.access_key_id = testing_support::random_text(rng);
    if (rng() % 2) w.config.soft_quota_bytes = testing_support::random_i64(rng);
    if (rng() % 2) w.config.notify_url = testing_support::random_text(rng);
    if (rng() % 2) {
      BucketStorageUsage u;
      u.total_bytes = testing_support::random_i64(rng);
      u.passkeys_bytes = testing_support::random_i64(rng);
      u.measured_at = testing_support::random_i64(rng);
      if (rng() % 2) u.soft_quota_bytes = testing_support::random_i64(rng);
      w.usage = u;
    }
    const std::string text = write_file(w);
    auto back = parse_sync_settings(bytes_of(text));
    ASSERT_TRUE(back.has_value()) << text << ": " << core_error_text(back.error());
    ASSERT_TRUE(back->has_value()) << text;
    EXPECT_EQ(**back, w) << text;
  }
}

}  // namespace
}  // namespace tarnix
