/*
 * Checks the byte-level text helpers against tables of inputs and expected results: case change,
 * hex digits, percent decoding and UTF-8 output.
 */
#include "core/util/ascii_text.hpp"

#include <gtest/gtest.h>

namespace tarnix {
namespace {

TEST(AsciiTextTest, CaseChangesOnlyTouchAsciiLetters) {
  // '@' and '[' are the neighbours of A to Z, so a range one too wide would show here.
  EXPECT_EQ(ascii_lower("HeLLo-Z@[\xC3\x84]"), "hello-z@[\xC3\x84]");
  EXPECT_EQ(ascii_upper("hello-z`{\xC3\xA4}"), "HELLO-Z`{\xC3\xA4}");
}

TEST(AsciiTextTest, HexDigitValues) {
  const struct {
    char c;
    int value;
  } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {' ', -1}};
  for (const auto& c : cases) EXPECT_EQ(hex_digit_value(c.c), c.value) << c.c;
}

TEST(AsciiTextTest, PercentDecodingKeepsWhatIsNotAnEscape) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {{"a%20b", "a b"}, {"%e2%82%AC", "\xE2\x82\xAC"},   {"%zz%4", "%zz%4"},
               {"100%", "100%"}, {"%00x", std::string("\0x", 2)}, {"%2541", "%41"}};
  // Decoding runs once: "%2541" gives "%41", not "A".
  for (const auto& c : cases) EXPECT_EQ(percent_decode_bytes(c.in), c.out) << c.in;
}

TEST(AsciiTextTest, CodePointsAsUtf8) {
  const struct {
    char32_t cp;
    const char* utf8;
  } cases[] = {{U'A', "A"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"}, {0x1F600, "\xF0\x9F\x98\x80"}};
  for (const auto& c : cases) {
    // The leading "x" shows that the bytes are appended, not assigned.
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, std::string("x") + c.utf8);
  }
}

}  // namespace
}  // namespace tarnix
