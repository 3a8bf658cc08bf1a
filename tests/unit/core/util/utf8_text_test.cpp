#include "core/util/utf8_text.hpp"

#include <gtest/gtest.h>

namespace tarnix {
namespace {

TEST(Utf8TextTest, ReplacesEachMaximalIllFormedPartOnce) {
  struct Case {
    std::string bytes;
    std::string lossy;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated 3-byte sequence is one replacement, not two.
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      // Overlong forms and surrogates: each byte stands alone.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xF0\x9F", "end\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
  }
}

}  // namespace
}  // namespace tarnix
