#include "core/sanitize/entities.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnix {
namespace {

struct DecodeCase {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(DecodeHtmlEntities, Table) {
  const DecodeCase cases[] = {
      {"one level only", "&amp;lt;", "&lt;"},
      {"decimal", "&#65;", "A"},
      {"hex lower x", "&#x41;", "A"},
      {"hex upper X", "&#X41;", "A"},
      {"hex digits either case", "&#x6a;&#x6A;", "jj"},
      {"leading plus", "&#+65;", "A"},
      {"leading zeros", "&#00000065;", "A"},
      {"minus stays", "&#-65;", "&#-65;"},
      {"hex without digits", "&#x;", "&#x;"},
      {"lone plus", "&#+;", "&#+;"},
      {"two plus signs", "&#++65;", "&#++65;"},
      {"surrogate", "&#xD800;", "&#xD800;"},
      {"beyond unicode", "&#x110000;", "&#x110000;"},
      {"beyond 32 bits", "&#4294967296;", "&#4294967296;"},
      {"max scalar", "&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"zero", "&#0;", std::string("\0", 1)},
      {"not a name", "& word;", "& word;"},
      {"double ampersand", "&&lt;", "&<"},
      {"no semicolon", "&amp", "&amp"},
      {"nbsp", "&nbsp;", "\xC2\xA0"},
      {"upper case name", "&AMP;", "&AMP;"},
      {"all named", "&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"ampersand inside failed name re-examined", "&x&lt;", "&x<"},
      {"semicolon far away", "&a b c d &gt;", "&a b c d >"},
      {"empty name", "&;", "&;"},
      {"empty", "", ""},
      {"text around", "a&lt;b&gt;c", "a<b>c"},
      {"three bytes", "&#x20AC;", "\xE2\x82\xAC"},
      {"two bytes", "&#233;", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.input), c.expected) << c.what;
}

TEST(DecodeHtmlEntities, LongRunsStayLinear) {
  // Neither a run of ampersands without ";" nor one long digit run may make the
  // decoder search the rest of the text once per ampersand.
  std::string amps(4'000'000, '&');
  EXPECT_EQ(decode_html_entities(amps), amps);
  std::string digits = "&#" + std::string(4'000'000, '0') + "65;";
  EXPECT_EQ(decode_html_entities(digits), "A");
  std::string mixed;
  for (int i = 0; i < 500'000; ++i) mixed += "&#0";
  mixed += ";";
  EXPECT_EQ(decode_html_entities(mixed).size(), mixed.size() - 3);
}

TEST(EscapeHtml, AttributeAndTextNode) {
  EXPECT_EQ(escape_html_attribute("a&\"\"<'>"), "a&amp;&quot;&quot;&lt;'&gt;");
  EXPECT_EQ(escape_html_text_node("a&\"\"<'>"), "a&amp;\"\"&lt;'&gt;");
  EXPECT_EQ(escape_html_attribute("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape_html_attribute(""), "");
  EXPECT_EQ(escape_html_text_node(""), "");
}

}  // namespace
}  // namespace tarnix
