/*
 * Checks which spellings of an identifier VaultId::parse accepts and the exact message for those
 * it refuses. Each accepted spelling must give the same lower-case and upper-case text, so the
 * input's case, punctuation and surrounding white space leave no trace in the parsed value.
 */
#include "core/json/vault_id.hpp"

#include <gtest/gtest.h>

namespace tarnix::json {
namespace {

constexpr const char* kLower = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kUpper = "67E55044-10B1-426F-9247-BB680E5FE0C8";

TEST(VaultId, AcceptedForms) {
  // The lengths after trimming are 32 for bare digits, 36 with hyphens, 38 with braces and 45 with
  // the nine-character prefix. The Unicode spaces stand in separate literals because a hex escape
  // takes in every hex digit that follows, and the identifier starts with some.
  const std::string forms[] = {
      kLower,
      kUpper,
      "67e55044-10B1-426f-9247-BB680e5fe0c8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
      "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
      "  67e55044-10b1-426f-9247-bb680e5fe0c8\r\n",
      "\t\v\f67e55044-10b1-426f-9247-bb680e5fe0c8",
      "\xc2\xa0"
      "67e55044-10b1-426f-9247-bb680e5fe0c8\xc2\x85",
      "\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80"
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (const std::string& f : forms) {
    auto id = VaultId::parse(f);
    ASSERT_TRUE(id) << f << ": " << id.error();
    EXPECT_EQ(id->to_lower(), kLower);
    EXPECT_EQ(id->to_upper(), kUpper);
  }
  // The bytes follow the order of the text: the first pair of digits is bytes[0], the last is
  // bytes[15].
  EXPECT_EQ(VaultId::parse(kLower)->bytes[0], 0x67);
  EXPECT_EQ(VaultId::parse(kLower)->bytes[15], 0xc8);
}

TEST(VaultId, Faults) {
  // Length is checked before content, so the rows on groups and characters keep a valid length.
  // Character positions count from 1: `g` is the 35th of 36. In the last row the leading \x0b is
  // trimmed, but U+200B stays and counts as three bytes, giving 3 + 36 = 39.
  const std::pair<std::string, std::string> cases[] = {
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid length: expected 32, 36, 38 or 45 characters, found 35"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c81",
       "invalid length: expected 32, 36, 38 or 45 characters, found 37"},
      {"", "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 8, found 7"},
      {"67e55044-10b1-426f-9247bbb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb680e5fe0g8", "invalid character: expected [0-9a-fA-F-], found `g` at 35"},
      {"67e5504410b1426f9247bb680e5fe0cz", "invalid character: expected [0-9a-fA-F], found `z` at 32"},
      {"(67e55044-10b1-426f-9247-bb680e5fe0c8)", "invalid character: expected `{`, found `(` at 1"},
      {"urn:uuix:67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected a prefix of `urn:uuid:`, found `x` at 8"},
      {"\x0b\xe2\x80\x8b"
       "67e55044-10b1-426f-9247-bb680e5fe0c8",  // U+200B is not White_Space
       "invalid length: expected 32, 36, 38 or 45 characters, found 39"},
  };
  for (const auto& [text, message] : cases) {
    auto id = VaultId::parse(text);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error(), message);
  }
}

}  // namespace
}  // namespace tarnix::json
