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

}  // namespace
}  // namespace tarnix
