#include "core/util/markup_escape.hpp"

#include <gtest/gtest.h>

namespace tarnix {
namespace {

TEST(MarkupEscape, AttributeAndTextNodeForms) {
  struct Case {
    std::string_view in, attribute, text_node;
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f", "a&amp;b&lt;c&gt;d\"e'f"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"<<\"\"", "&lt;&lt;&quot;&quot;", "&lt;&lt;\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_html_attribute(c.in), c.attribute) << c.in;
    EXPECT_EQ(escape_html_text_node(c.in), c.text_node) << c.in;
    std::string out = "x";
    append_escaped_html_attribute(out, c.in);
    EXPECT_EQ(out, "x" + std::string(c.attribute));
  }
}

// The escape tests sixteen or eight bytes at once: every character that
// needs a reference, at every place of a block and across block ends (a
// sixteen-byte block, then the eight-byte and single-byte tails), among bytes
// just beside them in value (and high bytes, where a borrow could mislead),
// gives what escaping one byte at a time gives.
TEST(MarkupEscape, WordAtATimeMatchesByteAtATime) {
  auto one_at_a_time = [](std::string_view text, bool quote) {
    std::string out;
    for (char c : text) {
      if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else if (c == '"' && quote)
        out += "&quot;";
      else
        out += c;
    }
    return out;
  };
  const std::string fillers[] = {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN",
                                 std::string(40, '\x80'),
                                 std::string(40, '\xff'),
                                 "%'=;?!#$%'=;?!#$%'=;?!#$%'=;?!#$%'=;?!#$",
                                 std::string(40, '\x00'),
                                 "%'=;?!#$%'=;?!#$%'=;?!#$%'=;?!#$%'=;?!#$"};
  for (const std::string& filler : fillers) {
    for (std::size_t length = 0; length <= filler.size(); ++length) {
      for (char special : {'&', '<', '>', '"'}) {
        for (std::size_t at = 0; at < length; ++at) {
          std::string text = filler.substr(0, length);
          text[at] = special;
          if (at + 3 < length) text[at + 3] = '<';
          EXPECT_EQ(escape_html_attribute(text), one_at_a_time(text, true)) << length << " " << at;
          EXPECT_EQ(escape_html_text_node(text), one_at_a_time(text, false)) << length << " " << at;
        }
      }
      const std::string plain = filler.substr(0, length);
      EXPECT_EQ(escape_html_attribute(plain), one_at_a_time(plain, true));
    }
  }
}

}  // namespace
}  // namespace tarnix
