// The vault key and the bucket secret of a pairing document must leave no
// copy behind in freed memory. This program replaces the global allocation
// functions and counts the freed blocks that still hold a marker text; the
// marker reaches memory only by being decoded from an escaped JSON string, so
// a freed block that holds it is a copy that was not zeroed.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/pairing/pairing_documents.hpp"
#include "core/pairing/pairing_text.hpp"
#include "tests/support/freed_memory_watch.hpp"
#include "tests/unit/core/s3/test_support.hpp"

using tarnix::testing_support::unwiped_blocks;

namespace tarnix {
namespace {

using testing_support::bytes_of;

// "ZQ#MARK" with its first letter escaped, so the input text never holds it.
constexpr std::string_view kMarker = "ZQ#MARK";
#define ESCAPED_MARKER "\\u005aQ#MARK"

const std::string kInner = R"({"v":2,"vaultID":"00112233-4455-6677-8899-aabbccddeeff",)"
                           R"("vaultKey":"a long vault key text )" ESCAPED_MARKER R"(",)"
                           R"("s3":{"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":false,)"
                           R"("accessKeyId":"k","secretAccessKey":")" ESCAPED_MARKER R"("}})";

TEST(PairingSecrets, ReadingAndWritingTheInnerDocumentLeavesNoCopy) {
  ASSERT_EQ(kInner.find(kMarker), std::string::npos);
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [] {
                             auto doc = read_inner_document(bytes_of(kInner));
                             ASSERT_TRUE(doc.has_value()) << doc.error().message;
                             ASSERT_EQ(doc->s3.secret_access_key.view(), kMarker);
                             json::Value value = inner_document_to_value(*doc);
                             scrub_inner_document_value(value);
                           }),
            0);
}

TEST(PairingSecrets, ReadingTheWireSettingsLeavesNoCopy) {
  const std::string input = R"({"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":false,)"
                            R"("accessKeyId":"k","secretAccessKey":"a long secret )" ESCAPED_MARKER R"("})";
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [&] {
                             auto config = read_s3_wire_config_json(bytes_of(input));
                             ASSERT_TRUE(config.has_value()) << config.error().message;
                           }),
            0);
}

TEST(PairingSecrets, WatchSeesAnUnscrubbedValue) {
  // Control: the written value holds plain strings until it is scrubbed.
  EXPECT_GE(unwiped_blocks(kMarker,
                           [] {
                             auto doc = read_inner_document(bytes_of(kInner));
                             ASSERT_TRUE(doc.has_value());
                             const json::Value value = inner_document_to_value(*doc);
                           }),
            1);
}

TEST(PairingSecrets, PairingTextsLeaveNoCopy) {
  S3SyncConfig config;
  config.endpoint = "https://s3.example.test";
  config.bucket = "notes";
  config.access_key_id = "AKID";
  const std::string secret = "a long bucket secret " + std::string(kMarker);
  const auto vault_id = *json::VaultId::parse("00112233-4455-6677-8899-aabbccddeeff");
  std::array<std::uint8_t, 32> key_bytes{};
  key_bytes.fill(3);
  const VaultKey key(key_bytes);
  std::string plain;
  std::string sealed;
  // Writing: every copy of the secret made on the way is zeroed.
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [&] {
                             auto text =
                                 build_pairing_payload(PairingMode::Full, vault_id, &key, config, secret);
                             ASSERT_TRUE(text.has_value());
                             plain = std::string(text->view());
                             auto sealed_text = seal_pairing_payload(PairingMode::Full, vault_id, &key,
                                                                     config, secret, "123456");
                             ASSERT_TRUE(sealed_text.has_value());
                             sealed = *sealed_text;
                           }),
            0);
  // Reading: the texts hold the secret only in base64 or sealed form.
  ASSERT_EQ(plain.find(kMarker), std::string::npos);
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [&] {
                             auto a = open_pairing_payload(plain, std::nullopt);
                             ASSERT_TRUE(a.has_value());
                             ASSERT_EQ(a->secret_access_key.view(), secret);
                             auto b = open_pairing_payload(sealed, "123 456");
                             ASSERT_TRUE(b.has_value());
                             ASSERT_EQ(b->secret_access_key.view(), secret);
                           }),
            0);
}

}  // namespace
}  // namespace tarnix
