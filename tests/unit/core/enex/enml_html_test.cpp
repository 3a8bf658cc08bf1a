/*
 * Runs ENML note bodies through convert_enml_to_html and compares the HTML byte for byte, then
 * tests encrypted sections, the attachment link builder and the link filter separately. One
 * parameterized test serves two suites: the first holds whole bodies, mostly built by note(), and
 * the second holds bodies that break off, mostly built by open_note(). A conversion that succeeds
 * there also goes through find_foreign_enml_output, which judges the result without knowing the
 * expected text. The encrypted section tests cut the base64 payload out of the link and decode it,
 * so they compare the stored section in readable form.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/enex/enex_link.hpp"
#include "core/enex/enml_html.hpp"
#include "core/json/base64.hpp"
#include "enml_output_check.hpp"

namespace tarnix {
namespace {

// Both keys are written in lower case, as they are stored in the resource table. One case below
// looks up the first key in upper case and still expects the image, so the conversion must match
// hashes without regard to case.
constexpr std::string_view kPngKey = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kPdfKey = "fedcba9876543210fedcba9876543210";

// Builds a new table on each call. Both file names contain characters that HTML has to escape, so
// any output that carries a name also tests the escaping.
EnexResourceTable sample_resources() {
  EnexResourceTable table;
  // The third field is already base64. It is expected to reach the data URL unchanged, so it is
  // never decoded in these cases.
  table[std::string(kPngKey)] = EnexResource{"image/png", "a&b.png", "iVBORw0KGgo="};
  // The quotes in this name would end the data-attachment value early if they were written raw;
  // the expected output has &quot; in their place.
  table[std::string(kPdfKey)] = EnexResource{"application/pdf", "Report \"Q1\".pdf", "JVBERi0="};
  return table;
}

// Wraps `inner` in an XML declaration, a doctype and a closed en-note element. The text is
// inserted verbatim, so a case must write its own references, such as &amp;amp; for the visible
// text &amp;. The doctype names an external file but has no internal subset, because a body with a
// subset is refused.
std::string note(std::string_view inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n<en-note>" +
         std::string(inner) + "</en-note>";
}

// A body cut off after `inner`: the note element is never closed.
std::string open_note(std::string_view inner) {
  // The prolog is the same as in note(), so a body built here differs from its closed counterpart
  // only by the missing end tag.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">\n<en-note>" +
         std::string(inner);
}

// Bad base64 gives a marker text instead of an error. A real section starts with "<en-crypt", so
// the marker can never equal an expected value, and the failed comparison shows the cause.
std::string decoded_text(std::string_view base64) {
  auto bytes = json::decode_base64_strict(base64);
  if (!bytes) return "<not base64>";
  return std::string(bytes->begin(), bytes->end());
}

// One row of the conversion tables. An empty `html` string and a missing one mean different
// things: empty input converts successfully to "", while a failed conversion gives no value at
// all.
struct EnmlCase {
  const char* name;
  std::string enml;
  std::optional<std::string> html;  // none: the conversion fails
};

// Holds no state. The class exists so that both suites below can feed their rows to the same test
// body.
class EnmlTable : public ::testing::TestWithParam<EnmlCase> {};

TEST_P(EnmlTable, Converts) {
  const auto& c = GetParam();
  // The resources are rebuilt for every row, so rows do not depend on each other or on the order
  // in which they run.
  const auto html = convert_enml_to_html(c.enml, sample_resources());
  // Both sides are optionals, and an empty optional equals only another empty one. This single
  // comparison therefore covers the rows that must fail as well as those that must convert.
  EXPECT_EQ(html, c.html) << c.name;
  if (html) {
    // The table could contain a wrong expected string that the converter happens to match. This
    // second check knows only the permitted output forms, so it would still report a stray tag,
    // attribute or link scheme in such a row.
    EXPECT_EQ(testing::find_foreign_enml_output(*html), std::nullopt) << c.name;
  }
}

// The alt text comes from the resource's file name, with its '&' escaped. The attribute order is
// part of the expectation: alt stands before src, which is also the order the output checker
// reads.
const std::string kPngImage = "<img alt=\"a&amp;b.png\" src=\"data:image/png;base64,iVBORw0KGgo=\">";
// The file name appears twice, once as an attribute value and once as the visible text after the
// arrow, and is escaped in both places. The arrow is U+21B3, written as its three UTF-8 bytes.
const std::string kPdfLink =
    "<a data-attachment=\"Report &quot;Q1&quot;.pdf\" href=\"data:application/pdf;base64,JVBERi0=\">"
    "\xE2\x86\xB3 Report &quot;Q1&quot;.pdf</a>";

INSTANTIATE_TEST_SUITE_P(
    Enml, EnmlTable,
    ::testing::Values(
        EnmlCase{"empty text", "", ""},
        EnmlCase{"two divs and a self-closing br", note("<div>One</div><div>Two<br/></div>"),
                 "<div>One</div><div>Two<br></div>"},
        EnmlCase{"code block div",
                 note("<div style=\"box-sizing: border-box; --en-codeblock:true\">a<b>b</b></div>"),
                 "<pre>a<b>b</b></pre>"},
        EnmlCase{"todo checked", note("<en-todo checked=\"true\"/>x"), "\xE2\x98\x91 x"},
        EnmlCase{"todo false", note("<en-todo checked=\"false\"/>x"), "\xE2\x98\x90 x"},
        EnmlCase{"todo upper-case TRUE", note("<en-todo checked=\"TRUE\"/>x"), "\xE2\x98\x90 x"},
        EnmlCase{"todo without attribute", note("<en-todo/>x"), "\xE2\x98\x90 x"},
        EnmlCase{"media hash in upper case",
                 note("<en-media hash=\"0123456789ABCDEF0123456789ABCDEF\" type=\"image/png\"/>"), kPngImage},
        EnmlCase{"media with unknown hash", note("<en-media hash=\"00\" type=\"image/png\"/>"),
                 "[Missing attachment]"},
        EnmlCase{"media without hash", note("<en-media type=\"image/png\"/>"), "[Missing attachment]"},
        EnmlCase{"media of a pdf, type attribute not consulted",
                 note("<en-media hash=\"fedcba9876543210fedcba9876543210\" type=\"image/png\"/>"), kPdfLink},
        EnmlCase{"inline data image", note("<img src=\"data:image/png;base64,AAAA\" alt=\"x\"/>"),
                 "<img src=\"data:image/png;base64,AAAA\">"},
        EnmlCase{"bare data image prefix", note("<img src=\"data:image/\"/>"), "<img src=\"data:image/\">"},
        EnmlCase{"data image prefix is case-sensitive", note("<img src=\"DATA:image/png;base64,AA\"/>"),
                 "<span>[External image]</span>"},
        EnmlCase{"external image with alt", note("<img src=\"https://example.com/a.png\" alt=\"Chart\"/>"),
                 "<span>[Chart]</span><a href=\"https://example.com/a.png\">Image source</a>"},
        EnmlCase{"external image with empty alt", note("<img src=\"https://example.com/a.png\" alt=\"\"/>"),
                 "<span>[]</span><a href=\"https://example.com/a.png\">Image source</a>"},
        EnmlCase{"relative image source", note("<img src=\"pics/a.png\" alt=\"A\"/>"), "<span>[A]</span>"},
        EnmlCase{"image without source", note("<img/>"), "<span>[External image]</span>"},
        EnmlCase{"mailto link", note("<a href=\"mailto:a@example.com\">mail</a>"),
                 "<a href=\"mailto:a@example.com\">mail</a>"},
        EnmlCase{"tel link", note("<a href=\"tel:+4912345\">call</a>"), "<a href=\"tel:+4912345\">call</a>"},
        EnmlCase{"evernote link keeps text", note("<a href=\"evernote:///view/1/s1/x/x/\">old</a>"), "old"},
        EnmlCase{"javascript link keeps text", note("<a href=\"javascript:alert(1)\">run</a>"), "run"},
        EnmlCase{"file link keeps text", note("<a href=\"file:///etc/passwd\">f</a>"), "f"},
        EnmlCase{"link without href", note("<a name=\"x\">n</a>"), "n"},
        EnmlCase{"link with ampersand", note("<a href=\"https://e.com/?a=1&amp;b=2\">q</a>"),
                 "<a href=\"https://e.com/?a=1&amp;b=2\">q</a>"},
        EnmlCase{"amp between words", note("<div>salt &amp; pepper</div>"), "<div>salt &amp; pepper</div>"},
        EnmlCase{"double quote and apostrophe", note("<p>say \"hi\" it's</p>"),
                 "<p>say &quot;hi&quot; it's</p>"},
        EnmlCase{"numeric references", note("<p>&#65;&#x42;&lt;&gt;</p>"), "<p>AB&lt;&gt;</p>"},
        EnmlCase{"xhtml entities decode", note("<p>a&nbsp;b&eacute;&hellip;</p>"),
                 "<p>a\xC2\xA0"
                 "b\xC3\xA9\xE2\x80\xA6</p>"},
        EnmlCase{"xhtml entity without the doctype", "<en-note>a&nbsp;b</en-note>",
                 "a\xC2\xA0"
                 "b"},
        EnmlCase{"xhtml entity in an attribute", note("<img src=\"x\" alt=\"a&eacute;\"/>"),
                 "<span>[a\xC3\xA9]</span>"},
        EnmlCase{"unknown entity fails", note("<p>a&bogus;b</p>"), std::nullopt},
        EnmlCase{"unknown entity in an attribute fails", note("<img alt=\"&bogus;\"/>"), std::nullopt},
        EnmlCase{"escaped entity name stays text", note("<p>&amp;nbsp;</p>"), "<p>&amp;nbsp;</p>"},
        EnmlCase{"span with style dropped", note("<span style=\"color:red\">red</span>"), "red"},
        EnmlCase{"td keeps no attributes",
                 note("<table><tr><td colspan=\"2\" style=\"x\">c</td></tr></table>"),
                 "<table><tr><td>c</td></tr></table>"},
        EnmlCase{"unknown elements disappear", note("<font color=\"red\"><h5>h</h5><sub>s</sub></font>"),
                 "hs"},
        EnmlCase{"hr is not closed", note("<hr/><hr></hr>"), "<hr><hr>"},
        EnmlCase{"unbound prefix uses the local name", note("<x:div>d</x:div>"), "<div>d</div>"},
        EnmlCase{"cdata inside the body is escaped", note("<p><![CDATA[<b>&amp;</b>]]></p>"),
                 "<p>&lt;b&gt;&amp;amp;&lt;/b&gt;</p>"},
        EnmlCase{"comments and instructions ignored", note("<!-- c --><?pi x?><p>t</p>"), "<p>t</p>"},
        EnmlCase{"mismatched end tag fails", note("<div><b>x</div></b>"), std::nullopt},
        EnmlCase{"malformed markup fails", note("<div <p>"), std::nullopt},
        // libxml2 is stricter than a forgiving pull reader in these; such bodies take the fallback.
        EnmlCase{"repeated attribute fails", note("<a href=\"https://a/\" href=\"https://b/\">x</a>"),
                 std::nullopt},
        EnmlCase{"text after the root fails", note("<p>x</p>") + "tail", std::nullopt},
        EnmlCase{"second root element fails", note("<p>x</p>") + "<en-note/>", std::nullopt},
        EnmlCase{"internal subset refused", "<!DOCTYPE en-note [<!ENTITY a \"b\">]><en-note>&a;</en-note>",
                 std::nullopt},
        EnmlCase{"forbidden control becomes U+FFFD",
                 note("<p>a\x01"
                      "b</p>"),
                 "<p>a\xEF\xBF\xBD"
                 "b</p>"},
        EnmlCase{"invalid UTF-8 in CDATA becomes U+FFFD",
                 note("<p><![CDATA[a\xFF"
                      "b]]></p>"),
                 "<p>a\xEF\xBF\xBD"
                 "b</p>"},
        EnmlCase{"invalid UTF-8 in text fails",
                 note("<p>a\xFF"
                      "b</p>"),
                 std::nullopt},
        EnmlCase{"byte-order mark skipped", "\xEF\xBB\xBF<en-note><p>x</p></en-note>", "<p>x</p>"}));

// A body that ends inside elements converts as far as it goes and leaves
// them open; one cut inside markup still fails.
INSTANTIATE_TEST_SUITE_P(
    OpenAtEnd, EnmlTable,
    ::testing::Values(
        EnmlCase{"div left open", "<en-note><div>open", "<div>open"},
        EnmlCase{"nested elements left open", open_note("<div>a<b>bold"), "<div>a<b>bold"},
        EnmlCase{"only the note left open", open_note("<div>open</div>"), "<div>open</div>"},
        EnmlCase{"ends right after a start tag", open_note("<p>"), "<p>"},
        EnmlCase{"self-closing element last", open_note("<div>a<br/>"), "<div>a<br>"},
        EnmlCase{"link left open", open_note("<a href=\"https://e.com/\">link"),
                 "<a href=\"https://e.com/\">link"},
        EnmlCase{"todo and span left open", open_note("<span>x<en-todo checked=\"true\"/>"),
                 "x\xE2\x98\x91 "},
        // The fallback keeps an unfinished encrypted section, which the conversion would drop.
        EnmlCase{"cut inside an encrypted section fails",
                 open_note("<p>a</p><en-crypt cipher=\"AES\">c2VjcmV0"), std::nullopt},
        EnmlCase{"bound prefix left open", "<en-note xmlns:y=\"urn:y\"><y:div>a", "<div>a"},
        EnmlCase{"unbound prefix left open", "<en-note><x:div>a", "<div>a"},
        EnmlCase{"entities before the end", open_note("<p>a&amp;b&nbsp;"), "<p>a&amp;b\xC2\xA0"},
        EnmlCase{"cut inside a start tag fails", open_note("<div>a<b"), std::nullopt},
        EnmlCase{"cut inside an attribute fails", open_note("<div title=\"a"), std::nullopt},
        EnmlCase{"cut inside an end tag fails", open_note("<div>a</di"), std::nullopt},
        EnmlCase{"cut inside an entity fails", open_note("<div>a&amp"), std::nullopt},
        EnmlCase{"cut inside a comment fails", open_note("<div>a<!-- c"), std::nullopt},
        EnmlCase{"cut inside CDATA fails", open_note("<div>a<![CDATA[x"), std::nullopt},
        EnmlCase{"cut before the note's start tag ends fails", "<en-note", std::nullopt},
        EnmlCase{"unknown entity before the end fails", open_note("<div>a&bogus;b"), std::nullopt},
        EnmlCase{"mismatched end tag before the end fails", open_note("<div><b>x</div>"), std::nullopt},
        EnmlCase{"malformed markup before the end fails", open_note("<div <p>x"), std::nullopt}));

// An en-crypt element must turn into a visible notice followed by a link that carries the whole
// section as an attachment. The paragraphs around it show that the text before and after stays in
// place and does not leak into the section.
TEST(EnmlCrypt, SectionBecomesNoticeAndAttachment) {
  // The resource table is empty because the attachment is made from the section itself and needs
  // no entry there.
  const auto html = convert_enml_to_html(note("<p>before</p><en-crypt hint=\"my &quot;pet&quot;\" "
                                              "cipher=\"AES\" length=\"128\">QUJD<b>x</b></en-crypt>"
                                              "<p>after</p>"),
                                         {});
  // This has to be an ASSERT, since the lines below dereference `html`.
  ASSERT_TRUE(html);
  // Covers everything up to the first base64 character. What follows is the encoded section, which
  // is compared after decoding and not as base64.
  const std::string prefix =
      "<p>before</p><p>[Evernote encrypted section \xE2\x80\x94 password required in Evernote]</p>"
      "<a data-attachment=\"Evernote-encrypted-section.enml\" href=\"data:application/xml;base64,";
  ASSERT_TRUE(html->starts_with(prefix)) << *html;
  const std::string suffix = "\">\xE2\x86\xB3 Evernote-encrypted-section.enml</a><p>after</p>";
  ASSERT_TRUE(html->ends_with(suffix)) << *html;
  // The payload is what remains between prefix and suffix. Both ASSERTs above must hold first,
  // because the sizes are unsigned and the subtraction is meaningful only when both ends were
  // found.
  const std::string data = html->substr(prefix.size(), html->size() - prefix.size() - suffix.size());
  // The input gives hint, cipher, length, but the section is written as cipher, hint, length, so
  // the order does not follow the source. The hint's quotes are decoded on reading and escaped
  // again on writing. Markup inside the section is dropped and its text kept: "QUJD" and the "x"
  // from the b element join to "QUJDx".
  EXPECT_EQ(decoded_text(data),
            "<en-crypt cipher=\"AES\" hint=\"my &quot;pet&quot;\" length=\"128\">QUJDx</en-crypt>");
}

// Attributes and text collected for one section must be cleared before the next. Otherwise the
// second section here would show cipher="AES" or begin with "one".
TEST(EnmlCrypt, TwoSectionsEachKeepOnlyTheirOwn) {
  const auto html = convert_enml_to_html(
      note("<en-crypt cipher=\"AES\">one</en-crypt><en-crypt hint=\"h\">two</en-crypt>"), {});
  ASSERT_TRUE(html);
  std::vector<std::string> sections;
  const std::string marker = "base64,";
  // Stepping one past the last hit is enough to find the next marker, because "base64," cannot
  // overlap itself.
  for (std::size_t at = html->find(marker); at != std::string::npos; at = html->find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    // The payload ends at the quote that closes the href value. Base64 has no quote character, so
    // the first one found is the right one.
    sections.push_back(decoded_text(html->substr(start, html->find('"', start) - start)));
  }
  // Compares number, order and content at once. Each section has only the attribute it was given:
  // no empty hint is added to the first and no empty cipher to the second.
  EXPECT_EQ(sections, (std::vector<std::string>{"<en-crypt cipher=\"AES\">one</en-crypt>",
                                                "<en-crypt hint=\"h\">two</en-crypt>"}));
  // Notices are counted separately, since two correct attachments do not prove that each section
  // also got its own notice.
  std::size_t notices = 0;
  for (std::size_t at = html->find("[Evernote encrypted"); at != std::string::npos;
       at = html->find("[Evernote encrypted", at + 1)) {
    ++notices;
  }
  EXPECT_EQ(notices, 2u);
}

// The name and the media type are escaped, so the quote in the type cannot close the href value.
// The data goes in as given, and its '+', '/' and '=' must not be percent-encoded.
TEST(EnmlAttachmentLink, WritesNameTwiceAndDataUnchanged) {
  EXPECT_EQ(build_attachment_link("a<b>.txt", "text/plain\"x", "QUJD+/=="),
            "<a data-attachment=\"a&lt;b&gt;.txt\" href=\"data:text/plain&quot;x;base64,QUJD+/==\">"
            "\xE2\x86\xB3 a&lt;b&gt;.txt</a>");
}

// One row for the link filter. The rows have no name, so the URL itself is printed when a row
// fails.
struct LinkCase {
  const char* url;
  bool allowed;
};

class LinkTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTable, Decides) {
  EXPECT_EQ(is_allowed_enex_link(GetParam().url), GetParam().allowed) << GetParam().url;
}

// A scheme alone does not decide. Surrounding spaces, inner tabs and newlines are ignored, so
// "ht\ttps:" passes as https and "java\nscript:" is refused as javascript. Web links also need a
// valid host and port: 99999 is above 65535, and 999 does not fit an IPv4 part. A tel link may
// contain spaces in its plain form, "tel:+49 30 1234", but after "//" the text counts as a host,
// where a space is refused.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkTable,
    ::testing::Values(LinkCase{"https://example.com/a?b=1&c=2#d", true}, LinkCase{"http://example.com", true},
                      LinkCase{"HTTPS://EXAMPLE.COM/", true}, LinkCase{"  https://example.com  ", true},
                      LinkCase{"ht\ttps://example.com", true}, LinkCase{"https:example.com", true},
                      LinkCase{"https://user:pw@example.com:8443/x", true},
                      LinkCase{"https://[::1]:80/", true}, LinkCase{"https://192.168.0.1/", true},
                      LinkCase{"https://b\xC3\xBC"
                               "cher.example/",
                               true},
                      LinkCase{"mailto:a@example.com", true}, LinkCase{"MailTo:a@example.com", true},
                      LinkCase{"tel:+49 30 1234", true}, LinkCase{"tel://host/x", true},
                      LinkCase{"mailto:", true}, LinkCase{"javascript:alert(1)", false},
                      LinkCase{" javascript:alert(1)", false}, LinkCase{"java\nscript:alert(1)", false},
                      LinkCase{"evernote:///view/1", false}, LinkCase{"file:///etc/passwd", false},
                      LinkCase{"ftp://example.com/", false}, LinkCase{"data:text/html,x", false},
                      LinkCase{"/relative/path", false}, LinkCase{"page.html", false},
                      LinkCase{"//example.com/x", false}, LinkCase{"", false}, LinkCase{"1http://x", false},
                      LinkCase{"https://", false}, LinkCase{"http:", false},
                      LinkCase{"https://exa mple.com/", false}, LinkCase{"https://example.com:99999/", false},
                      LinkCase{"https://example.com:8x/", false}, LinkCase{"https://[::1/", false},
                      LinkCase{"https://999.1.1.1/", false}, LinkCase{"https://a%00b/", false},
                      LinkCase{"https://user@/", false}, LinkCase{"tel://a b/", false},
                      LinkCase{"tel://[x]/", false}));

}  // namespace
}  // namespace tarnix
