/*
 * Pins how URLs and names from outside are reduced to something the app may act on: a link to
 * open, an address its own window may load, the bytes of a data URL and a plain file name. Each
 * test walks a table that pairs an input with its exact result or refusal, and no state passes
 * between rows. The link check yields a rewritten URL or a message, the window check a plain yes
 * or no, and the data URL decoder bytes or nothing.
 */
#include "core/url/link_policy.hpp"

#include <gtest/gtest.h>

namespace tarnix::url {
namespace {

// Lets expected bytes be written as text. It copies the whole view, so a zero byte inside survives
// if the caller gives the length, as the PNG row below does with 9.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(CheckLinkUrlTest, OpensOnlyTheCheckedSerialisation) {
  struct Case {
    std::string text;
    std::optional<std::string> opened;  // none: refused
    std::string refusal;
  };
  // The two messages mark two stages. "tel:+123" parses but its scheme is not accepted, so it is
  // blocked; "example.org" has no scheme and does not parse, so it is invalid. Only http, https
  // and mailto rows are accepted here.
  const std::vector<Case> cases = {
      {"https://example.org/a/b?q=1#frag", "https://example.org/a/b?q=1#frag", ""},
      {"http://Example.ORG", "http://example.org/", ""},
      {"MAILTO:someone@example.org", "mailto:someone@example.org", ""},
      {"https://example.org:443/x", "https://example.org/x", ""},
      // Tab and newline are removed, a backslash is a slash, edge controls are trimmed,
      // inner controls and spaces are escaped: the opener never sees the raw text.
      {"ht\ttps://exa\nmple.org/p", "https://example.org/p", ""},
      {"https:\\\\example.org\\a\\b", "https://example.org/a/b", ""},
      {"\x01 https://example.org/ \x1f", "https://example.org/", ""},
      {"https://example.org/a b\x7f"
       "c",
       "https://example.org/a%20b%7Fc", ""},
      {"mailto:a@b.c?subject=hi there", "mailto:a@b.c?subject=hi%20there", ""},
      {"tel:+123", std::nullopt, "Blocked unsupported URL scheme."},
      {"file:///etc/passwd", std::nullopt, "Blocked unsupported URL scheme."},
      {"javascript:alert(1)", std::nullopt, "Blocked unsupported URL scheme."},
      {"tarnix-media://localhost/x", std::nullopt, "Blocked unsupported URL scheme."},
      {"example.org", std::nullopt, "Invalid URL."},
      {"/relative/path", std::nullopt, "Invalid URL."},
      {"https://", std::nullopt, "Invalid URL."},
      {"https://exa mple.org/", std::nullopt, "Invalid URL."},
      {"https://example.org:99999/", std::nullopt, "Invalid URL."},
      {"https://ex%41mple.org/", "https://example.org/", ""},
      {"", std::nullopt, "Invalid URL."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto checked = check_link_url(c.text);
    if (c.opened) {
      // Stops before the result is dereferenced, which is allowed only when it holds a URL.
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(*checked, *c.opened);
      // The serialisation reads back as itself.
      EXPECT_EQ(check_link_url(*checked), *checked);
    } else {
      ASSERT_FALSE(checked) << *checked;
      EXPECT_EQ(checked.error(), c.refusal);
    }
  }
}

TEST(IsAppHostUrlTest, OnlyTheAppOriginNavigates) {
  // Scheme and host must both match, in any letter case, while port, path, query and fragment are
  // free. User information before the host refuses the URL, and so does a missing "//", because
  // "localhost" is then part of the path and not a host.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"tarnixleaf://localhost/index.html", true},
      {"TARNIXLEAF://LOCALHOST/settings.html?x#y", true},
      {"tarnixleaf://localhost:8080/", true},
      {"tarnixleaf://localhost", true},
      {"tarnixleaf://other/index.html", false},
      {"tarnixleaf:localhost/index.html", false},
      {"tarnixleaf://user@localhost/", false},
      {"http://tarnixleaf.localhost/", false},
      {"https://localhost/", false},
      {"http://localhost/", false},
      {"https://example.org/", false},
      {"file:///tmp/index.html", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"tarnix-media://localhost/abc", false},
      {"http://tarnix-media.localhost/abc", false},
      {"", false},
  };
  for (const auto& [text, allowed] : cases) {
    EXPECT_EQ(is_app_host_url(text), allowed) << text;
  }
}

TEST(DecodeDataUrlTest, Cases) {
  // Base64 may hold line breaks and spaces but needs its padding and zero spare bits. In "bG8="
  // the "8" is 60, binary 111100, whose last two bits are unused and zero; "9" is 61 and sets one,
  // so that row is refused. Without base64 the image rows decode and the text/plain row does not,
  // and a broken escape such as "%zz" stays as written.
  const std::vector<std::pair<std::string, std::optional<std::vector<std::uint8_t>>>> cases = {
      {"data:application/pdf;base64,aGVsbG8=", bytes("hello")},
      {"data:application/pdf;base64,aGVs\r\n bG8=", bytes("hello")},
      {"DATA:TEXT/PLAIN;BASE64,aGVsbG8=", bytes("hello")},
      {"data:application/pdf;base64,aGVsbG8", std::nullopt},
      {"data:application/pdf;base64,aGVsbG9=", std::nullopt},
      {"data:image/svg+xml,%3Csvg%3E%zz", bytes("<svg>%zz")},
      {"data:image/svg+xml,a%2", bytes("a%2")},
      // Plain image data is not form text: "+", "&" and "=" are bytes of the image.
      {"data:image/svg+xml,%3Csvg%20width=%2210%22%3Ea+b&amp;c%3C/svg%3E",
       bytes("<svg width=\"10\">a+b&amp;c</svg>")},
      {"data:image/png,%89PNG+&=%00=", bytes(std::string_view("\x89PNG+&=\0=", 9))},
      // Plain percent-decoding, as a data URL's body is read, not form decoding ("+" as a space, "&" and
      // "=" splitting pairs): "+" stays apart from "%2B", "&" from "%26", and the data keeps its case.
      {"DATA:IMAGE/SVG+XML,A+B%2BC&%26=", bytes("A+B+C&&=")},
      {"data:text/plain,hello", std::nullopt},
      {"data", std::nullopt},
      {"http://example.org/,x", std::nullopt},
      {"data:image/png;base64", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // Compares the optional as a whole, so a refusal matches only std::nullopt and not an empty
    // list of bytes.
    EXPECT_EQ(decode_data_url(text), expected) << text;
  }
}

TEST(AttachmentFileNameTest, LastComponent) {
  // Both kinds of slash separate components, and a trailing one is dropped. "a/.." does not
  // resolve to a folder: its last component is "..", which, like an empty name, becomes
  // "attachment".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"}, {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"a/b/c.txt", "c.txt"},       {"folder/", "folder"},
      {"", "attachment"},           {"..", "attachment"},
      {"a/..", "attachment"},       {"/", "attachment"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(attachment_file_name(name), expected) << name;
  }
}

}  // namespace
}  // namespace tarnix::url
