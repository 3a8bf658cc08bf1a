/*
 * Checks that a media id survives the trip through its hex text and its file name, and that near
 * misses of either form are refused.
 */
#include "core/media/media_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnix {
namespace {

TEST(MediaId, TextFormsRoundTrip) {
  const MediaId id = new_media_id();
  const std::string hex = media_id_hex(id);
  ASSERT_EQ(hex.size(), 32u);
  EXPECT_EQ(parse_media_id(hex), id);
  const std::string name = media_object_name(id);
  EXPECT_EQ(name.size(), 44u);
  // 32 hex digits and the 12 characters of the suffix make the 44 above.
  EXPECT_EQ(name, hex + ".tarnixmedia");
  EXPECT_EQ(parse_media_file_name(name), id);
  EXPECT_NE(new_media_id(), id);
}

TEST(MediaId, OnlyLowerCaseHexOfTheRightLengthParses) {
  const std::string good = "00112233445566778899aabbccddeeff";
  ASSERT_TRUE(parse_media_id(good));
  EXPECT_EQ(parse_media_id(good)->bytes[15], 0xff);
  // Upper case, 31 digits, 33 digits, a letter that is not hex, and nothing.
  const char* bad[] = {"00112233445566778899AABBCCDDEEFF", "00112233445566778899aabbccddeef",
                       "00112233445566778899aabbccddeeff0", "00112233445566778899aabbccddeefg", ""};
  for (const char* text : bad) EXPECT_FALSE(parse_media_id(text)) << text;
  // The suffix must end the name, so an unfinished ".partial" file is not taken for a media file.
  EXPECT_FALSE(parse_media_file_name(good + ".tarnixmedia.partial"));
  EXPECT_FALSE(parse_media_file_name(good));
  EXPECT_FALSE(parse_media_file_name(good + ".TARNIXMEDIA"));
  EXPECT_FALSE(parse_media_file_name(".tarnixmedia"));
}

}  // namespace
}  // namespace tarnix
