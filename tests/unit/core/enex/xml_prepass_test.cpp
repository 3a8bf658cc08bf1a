/*
 * Feeds raw XML to prepare_xml_input and compares the rewritten bytes, or expects a refusal. The
 * table covers each kind of rewrite and the places where it must not happen, such as entities
 * inside CDATA or comments. A separate test moves one special sequence through a long plain run,
 * to check that the fast skipping misses no position.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/enex/xml_prepass.hpp"

namespace tarnix::enex {
namespace {

// `refused` separates a rejected input from one whose output is empty. The flag `xhtml_entities`
// turns on the rewriting of named entities into numeric references.
struct PrepassCase {
  const char* name;
  std::string input;
  bool xhtml_entities;
  std::string output;  // empty with `refused`
  bool refused = false;
};

class PrepassTable : public ::testing::TestWithParam<PrepassCase> {};

TEST_P(PrepassTable, Rewrites) {
  const auto& c = GetParam();
  auto prepared = prepare_xml_input(c.input, c.xhtml_entities);
  // Stops the row when the outcome is of the wrong kind, so the bytes are compared only when both
  // sides expect output.
  ASSERT_EQ(!prepared, c.refused) << c.name;
  if (prepared) {
    EXPECT_EQ(prepared->bytes(), c.output) << c.name;
  }
}

const std::string kFffd = "\xEF\xBF\xBD";

// Each maximal invalid piece becomes one U+FFFD. After the '(' the table expects nine: one for the
// cut-off E2 82, one for F0 9F 98, three for ED A0 80, two for F4 90 and two for C0 AF. The NUL is
// appended as a char, because a C string would end there.
INSTANTIATE_TEST_SUITE_P(
    Xml, PrepassTable,
    ::testing::Values(
        PrepassCase{"unchanged", "<a x=\"1\">t &amp; &nbsp;</a>", false, "<a x=\"1\">t &amp; &nbsp;</a>"},
        PrepassCase{"byte-order mark skipped", "\xEF\xBB\xBF<a/>", false, "<a/>"},
        PrepassCase{"byte-order mark later kept", "<a>\xEF\xBB\xBF</a>", false, "<a>\xEF\xBB\xBF</a>"},
        PrepassCase{"controls anywhere",
                    std::string("<a\x01 x='\x02'>\x1F\t\n\r<!--\x0B--><?p \x0C?>") + '\0' + "</a>", false,
                    "<a" + kFffd + " x='" + kFffd + "'>" + kFffd + "\t\n\r<!--" + kFffd + "--><?p " + kFffd +
                        "?>" + kFffd + "</a>"},
        PrepassCase{"U+FFFE and U+FFFF", "<a>\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD</a>", false,
                    "<a>" + kFffd + kFffd + kFffd + "</a>"},
        PrepassCase{"invalid UTF-8 in CDATA, maximal subparts",
                    "<![CDATA[\xFF\xC3(\xE2\x82\xF0\x9F\x98\xED\xA0\x80\xF4\x90\xC0\xAF]]>", false,
                    "<![CDATA[" + kFffd + kFffd + "(" + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd +
                        kFffd + kFffd + kFffd + "]]>"},
        PrepassCase{"valid UTF-8 in CDATA kept", "<![CDATA[\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80]]>", false,
                    "<![CDATA[\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80]]>"},
        PrepassCase{"invalid UTF-8 outside CDATA left for the parser", "<a>\xFF</a>", false, "<a>\xFF</a>"},
        PrepassCase{"CDATA without end", "<![CDATA[\xFF", false, "<![CDATA[" + kFffd},
        PrepassCase{"doctype with external id", "<!DOCTYPE a PUBLIC \"-//x\" 'y.dtd'><a/>", false,
                    "<!DOCTYPE a PUBLIC \"-//x\" 'y.dtd'><a/>"},
        PrepassCase{"doctype with subset", "<!DOCTYPE a [ ]><a/>", false, "", true},
        PrepassCase{"doctype with subset after ids", "<!DOCTYPE a SYSTEM \"[\" [<!ENTITY x 'y'>]><a/>", false,
                    "", true},
        PrepassCase{"doctype text in a comment", "<!-- <!DOCTYPE a [ ]> --><a/>", false,
                    "<!-- <!DOCTYPE a [ ]> --><a/>"},
        PrepassCase{"doctype text in CDATA", "<a><![CDATA[<!DOCTYPE a [ ]>]]></a>", false,
                    "<a><![CDATA[<!DOCTYPE a [ ]>]]></a>"},
        PrepassCase{"xhtml entities become references",
                    "<p t=\"&eacute;\">&nbsp;&hellip;&amp;&lt;&bogus;&#65;</p>", true,
                    "<p t=\"&#233;\">&#160;&#8230;&amp;&lt;&bogus;&#65;</p>"},
        PrepassCase{"entity names are case-sensitive", "<p>&Eacute;&NBSP;</p>", true, "<p>&#201;&NBSP;</p>"},
        PrepassCase{"no entity rewriting for exports", "<p>&nbsp;</p>", false, "<p>&nbsp;</p>"},
        PrepassCase{"entities in CDATA and comments kept", "<p><![CDATA[&nbsp;]]><!--&nbsp;--></p>", true,
                    "<p><![CDATA[&nbsp;]]><!--&nbsp;--></p>"},
        PrepassCase{"escaped entity text kept", "<p>&amp;nbsp;</p>", true, "<p>&amp;nbsp;</p>"},
        PrepassCase{"unterminated reference kept", "<p>&nbsp</p>", true, "<p>&nbsp</p>"}));

}  // namespace
}  // namespace tarnix::enex

namespace tarnix::enex {
namespace {

// Plain runs are skipped several bytes at a time: a byte that needs a look
// must be found at every position of such a run.
TEST(Prepass, FindsEveryStopByteInLongPlainRuns) {
  // Every sequence here must be rewritten when entity rewriting is on: a control, a noncharacter,
  // a bad byte in CDATA and a named entity.
  for (const std::string stop : {"\x01", "\xEF\xBF\xBE", "<![CDATA[\xFF]]>", "&nbsp;"}) {
    // Starting positions 0 to 23 place the sequence at different offsets within a block of skipped
    // bytes, including across a block's edge.
    for (std::size_t at = 0; at < 24; ++at) {
      const std::string input = std::string(at, 'a') + stop + std::string(24, 'b');
      auto prepared = prepare_xml_input(input, true);
      ASSERT_TRUE(prepared);
      // Output equal to the input would mean that the sequence was skipped as plain text.
      EXPECT_NE(prepared->bytes(), input) << at;
      // The bytes before the sequence must come through unchanged, neither lost nor doubled when
      // skipping stops.
      EXPECT_EQ(prepared->bytes().substr(0, at), std::string(at, 'a'));
    }
  }
}

}  // namespace
}  // namespace tarnix::enex
