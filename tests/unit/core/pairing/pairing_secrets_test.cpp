// The vault key and the bucket secret of a pairing document must leave no
// copy behind in freed memory. This program replaces the global allocation
// functions and counts the freed blocks that still hold a marker text; the
// marker reaches memory only by being decoded from an escaped JSON string, so
// a freed block that holds it is a copy that was not zeroed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "tests/support/freed_memory_watch.hpp"
#include "core/json/writer.hpp"
#include "core/pairing/pairing_documents.hpp"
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

}  // namespace
}  // namespace tarnix
