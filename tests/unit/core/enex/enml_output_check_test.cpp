/*
 * Tests the output checker itself, with one text that joins the permitted forms and must pass, and
 * a list of small texts that must each be refused.
 */
#include <gtest/gtest.h>

#include "enml_output_check.hpp"

namespace tarnix::testing {
namespace {

TEST(EnmlOutputCheck, AcceptsTheConverterForms) {
  EXPECT_EQ(
      find_foreign_enml_output(
          "<div>a &amp; b</div><br><span>[x]</span><a href=\"https://e.com/?a=1&amp;b=2\">l</a>"
          "<img src=\"data:image/png;base64,AA==\"><img alt=\"a&quot;b\" src=\"data:image/gif;base64,R0=\">"
          "<a data-attachment=\"f.pdf\" href=\"data:application/pdf;base64,JV==\">\xE2\x86\xB3 f.pdf</a>"),
      std::nullopt);
}

TEST(EnmlOutputCheck, RefusesEverythingElse) {
  // Each text breaks one rule, so a check that became too lenient shows up as a single failing
  // entry. Some differ from a permitted form only in a detail, such as an attachment link whose
  // href is not a data URL.
  for (const char* html : {"<script>x</script>", "<div onclick=\"x\">", "<a href=\"javascript:x\">j</a>",
                           "<a href=\" JavaScript:x\">j</a>", "<a>x</a>", "<img src=\"https://e.com/a.png\">",
                           "<img alt=\"a\" src=\"data:text/html;base64,AA\">", "a < b", "a & b", "x\"y",
                           "<a data-attachment=\"f\" href=\"https://e.com\">", "<div",
                           "<img src=\"data:image/png\" x>", "<svg>"}) {
    EXPECT_NE(find_foreign_enml_output(html), std::nullopt) << html;
  }
}

}  // namespace
}  // namespace tarnix::testing
