/*
 * Tests the codecs that turn single JSON fields into byte strings and vault ids. Readers are given
 * the same JSON twice, once as a node of the raw document and once as an in-memory value, and must
 * agree on the result. Only the raw form knows where it stood in the text, so error messages
 * differ by a position suffix.
 */
#include "core/json/field_codecs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix::json {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An absent field and an empty one stay distinct: nullopt does not become "". The bytes fb ff
// split into the six-bit groups 62, 63 and 60, giving "+/8" and one "=", which shows the standard
// alphabet with padding.
TEST(FieldCodecs, WritesByteStrings) {
  EXPECT_EQ(write_base64_bytes(Bytes{}), Value(""));
  EXPECT_EQ(write_base64_bytes(Bytes{0xfb, 0xff}), Value("+/8="));
  EXPECT_EQ(write_optional_base64_bytes(std::nullopt), Value());
  EXPECT_EQ(write_optional_base64_bytes(Bytes{}), Value(""));
  EXPECT_EQ(write_optional_base64_bytes(Bytes{'f', 'o'}), Value("Zm8="));
}

// Each case is read from parsed text and from an in-memory value.
TEST(FieldCodecs, ReadsByteStrings) {
  struct Case {
    const char* json;
    // Holds for the optional reader; the required one differs only on null, which it refuses.
    bool ok;
    std::optional<Bytes> bytes;  // for the optional reader
    const char* message;         // error text without the position
  };
  const Case cases[] = {
      {R"("")", true, Bytes{}, ""},
      {R"("Zm9v\nYmFy")", true, Bytes{'f', 'o', 'o', 'b', 'a', 'r'}, ""},
      {R"(" Zg = = ")", true, Bytes{'f'}, ""},
      {R"(null)", true, std::nullopt, "invalid type: null, expected a string"},
      {R"("Zg")", false, {}, "invalid padding"},
      {R"("Zm 9v\u000b")", false, {}, "invalid character `0x0B` at offset 4"},
      {R"("-_8=")", false, {}, "invalid character `-` at offset 0"},
      {R"(5)", false, {}, "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    auto doc = parse_raw(std::string_view(c.json));
    ASSERT_TRUE(doc) << c.json;
    auto value = parse_value(std::string_view(c.json));
    for (const Node node : {doc->root(), Node(*value)}) {
      auto optional = read_optional_base64_bytes(node);
      auto required = read_base64_bytes(node);
      if (!c.ok) {
        ASSERT_FALSE(optional) << c.json;
        // Compared as a prefix because the node from parsed text may add its position, while the
        // in-memory one adds none.
        EXPECT_TRUE(optional.error().message.starts_with(c.message)) << optional.error().message;
        ASSERT_FALSE(required) << c.json;
        // A refused case has no bytes to compare, and dereferencing the results below would be
        // invalid.
        continue;
      }
      ASSERT_TRUE(optional) << c.json << ": " << optional.error().message;
      EXPECT_EQ(*optional, c.bytes) << c.json;
      if (c.bytes) {
        ASSERT_TRUE(required) << c.json;
        EXPECT_EQ(*required, *c.bytes);
      } else {
        ASSERT_FALSE(required) << c.json;  // null is not a byte string
        EXPECT_TRUE(required.error().message.starts_with(c.message)) << required.error().message;
      }
    }
  }
}

TEST(FieldCodecs, ReadsVaultIds) {
  const std::string upper = "67E55044-10B1-426F-9247-BB680E5FE0C8";
  struct Case {
    const char* json;
    const char* message;  // nullptr when the id reads
  };
  // The accepted lengths are 32 for bare digits, 36 with hyphens, 38 with braces and 45 with the
  // nine-character "urn:uuid:" prefix, matched in any case here. Unicode spaces around the id do
  // not count. The refused id lacks its last digit, so 35 is reported.
  const Case cases[] = {
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c8")", nullptr},
      {R"("\u00a0urn:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8\u3000")", nullptr},
      {R"("{67E55044-10B1-426F-9247-BB680E5FE0C8}")", nullptr},
      {R"("67e5504410b1426f9247bb680e5fe0c8")", nullptr},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c")",
       "invalid length: expected 32, 36, 38 or 45 characters, found 35"},
      {R"(null)", "invalid type: null, expected a string"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8"])", "invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    auto doc = parse_raw(std::string_view(c.json));
    ASSERT_TRUE(doc) << c.json;
    auto value = parse_value(std::string_view(c.json));
    auto raw = deserialize_vault_id(doc->root());
    auto wire = deserialize_vault_id_wire(*value);
    if (!c.message) {
      ASSERT_TRUE(raw) << c.json << ": " << raw.error().message;
      ASSERT_TRUE(wire) << c.json << ": " << wire.error().message;
      // Every accepted spelling must yield the same id, whatever the case or decoration of its
      // input.
      EXPECT_EQ(raw->to_upper(), upper);
      EXPECT_EQ(*wire, *raw);
      continue;
    }
    ASSERT_FALSE(raw) << c.json;
    // The value is the whole text, so its position is the very first column, for the array as
    // well.
    EXPECT_EQ(raw.error().message, std::string(c.message) + " at line 1 column 1");
    ASSERT_FALSE(wire) << c.json;
    EXPECT_EQ(wire.error().message, c.message);  // in-memory values carry no position
  }
}

}  // namespace
}  // namespace tarnix::json
