/*
 * Pins the verdicts of the media type, URL and style policy with tables of literal inputs, one
 * function to a table. The rows use EXPECT, so a failing row is reported with its text or label
 * and the rest still run. The URL tables probe both ends of the match, letter case and lookalike
 * characters; the style table fixes the normal form of the output. Trimming is tested apart, once
 * on a text too long for a 32-bit signed length.
 */
#include "core/sanitize/style_url_policy.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <optional>
#include <string>

namespace tarnix {
namespace {

TEST(MediaTypeRegex, Table) {
  struct Case {
    std::string text;
    bool matches;
  };
  // The subtype may have 1 to 60 characters, hence the rows with 60 and 61. The rows ending in a
  // line break guard against an end anchor that also matches before a final newline.
  const Case cases[] = {
      {"video/mp4", true},
      {"VIDEO/MP4", true},
      {"video/x-matroska", true},
      {"video/vnd.dlna.mpeg-tts", true},
      {"video/" + std::string(60, 'a'), true},
      {"video/" + std::string(61, 'a'), false},
      {"video/mp4; codecs=avc1", false},
      {"video/mp4;codecs=avc1", false},
      {"video/mp4\n", false},
      {"video/mp4\r\n", false},
      {"video/", false},
      {"audio/mp4", false},
      {" video/mp4", false},
      {"video/\xC3\xA9t\xC3\xA9", true},  // word characters are Unicode ones
      {"video/mp4\"", false},
      {"video/<b>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_media_type(c.text), c.matches) << c.text;
}

TEST(LinkSchemeRegex, Table) {
  struct Case {
    const char* text;
    bool matches;
  };
  // Letter case is ignored for ASCII only. Unicode case folding turns the long s (U+017F) into
  // "s", so a Unicode-aware match would take that row for "https"; the row after it starts with a
  // fullwidth h.
  const Case cases[] = {
      {"https://example.test/", true},
      {"HTTP://x", true},
      {"mailto:", true},
      {"mailto:anything at all", true},
      {"tel:+123", true},
      {" https://x", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"//host/path", false},
      {"httpx://x", false},
      {"ftp://x", false},
      {"http\xC5\xBF://x", false},  // long s: a relative link, not an external one
      {"\xEF\xBD\x88ttp://x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_link_scheme(c.text), c.matches) << c.text;
}

TEST(AttachmentDataUrlRegex, Table) {
  struct Case {
    const char* text;
    bool matches;
  };
  // The media type may be missing and parameters may stand before ";base64,", but that marker with
  // its comma is required. The data after it may be empty.
  const Case cases[] = {
      {"data:;base64,AAAA", true},
      {"data:application/pdf;base64,JVBER", true},
      {"DATA:Application/PDF;Name=a.pdf;BASE64,x", true},
      {"data:text/plain;charset=utf-8;base64,", true},
      {"data:application/pdf,JVBER", false},
      {"data:application/pdf;base64", false},
      {" data:;base64,", false},
      {"data:a/b/c;base64,", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_attachment_data_url(c.text), c.matches) << c.text;
}

TEST(ImageDataUrlType, Table) {
  struct Case {
    const char* url;
    std::optional<std::string> type;
    bool raster;
  };
  // The type comes back in lower case, and only when a comma ends the header:
  // "data:image/png;base64" gives none. SVG does give a type, so a caller has to ask
  // is_raster_image_type as well.
  const Case cases[] = {
      {"data:image/png;base64,iVBO", "png", true},
      {"DATA:IMAGE/PNG;BASE64,iVBO", "png", true},
      {"data:image/svg+xml;base64,PHN2Zz4=", "svg+xml", false},
      {"data:image/svg+xml,<svg onload=alert(1)>", "svg+xml", false},
      {"data:image/jpeg;name=a.jpg,xxxx", "jpeg", true},
      {"data:image/vnd.microsoft.icon;base64,AA", "vnd.microsoft.icon", true},
      {"data:image/png;base64", std::nullopt, false},
      {"data:image/;base64,", std::nullopt, false},
      {"https://example.test/a.png", std::nullopt, false},
      {"", std::nullopt, false},
      {" data:image/png,", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto type = image_data_url_type(c.url);
    EXPECT_EQ(type, c.type) << c.url;
    // The && keeps an empty optional from being dereferenced; a URL without a type counts as not
    // raster.
    EXPECT_EQ(type && is_raster_image_type(*type), c.raster) << c.url;
  }
}

TEST(RasterImageTypes, AllThirteenAndNoOthers) {
  // sanitized_output_check.cpp holds its own copy of these thirteen names, so a change to the
  // accepted types has to be made there too. The last two entries show that letter case is
  // ignored.
  for (const char* t : {"apng", "avif", "bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "tiff",
                        "vnd.microsoft.icon", "webp", "x-icon", "PNG", "Jpeg"}) {
    EXPECT_TRUE(is_raster_image_type(t)) << t;
  }
  for (const char* t : {"svg+xml", "svg", "tif", "x-png", "", "png ", "pdf"})
    EXPECT_FALSE(is_raster_image_type(t)) << t;
}

TEST(FilterNoteStyle, Table) {
  struct Case {
    const char* what;
    std::string style;
    std::optional<std::string> expected;
  };
  // A declaration is split at its first colon, trimmed, given a lower-case name and joined to the
  // others with "; ". Refused ones are dropped singly, and nullopt, not an empty string, means
  // that none is left. The name is compared without decoding CSS escapes: "\63olor" would be
  // "color" to a browser but is no allowed name here. Some literals are broken after a hex escape
  // because a following "c" would be read as one more hex digit.
  const Case cases[] = {
      {"empty value only", "color:", std::nullopt},
      {"empty after trim", "color:   ", std::nullopt},
      {"background refused", "background: red", std::nullopt},
      {"position refused", "position: fixed", std::nullopt},
      {"normal form", "COLOR : red;; font-weight :  bold ", "color: red; font-weight: bold"},
      {"colon inside value kept", "font-family: a:b", "font-family: a:b"},
      {"url upper case refused", "color: URL(x)", std::nullopt},
      {"allowed and refused", "color: red; background-color: url(x)", "color: red"},
      {"expression", "width: 1px; color: expression(alert(1))", std::nullopt},
      {"javascript", "font-family: javascript:x", std::nullopt},
      {"moz binding", "color: -MOZ-BINDING", std::nullopt},
      {"repeated kept in order", "color: red; color: blue", "color: red; color: blue"},
      {"case of value kept", "font-family: Times New Roman", "font-family: Times New Roman"},
      {"no colon", "color red", std::nullopt},
      {"important passes", "color: red !important", "color: red !important"},
      {"unicode spaces trimmed",
       "\xC2\xA0"
       "color\xE3\x80\x80:\xE2\x80\x83"
       "red\xC2\xA0",
       "color: red"},
      {"empty", "", std::nullopt},
      {"escaped property name is no allowed name", "\\63olor: red", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_note_style(c.style), c.expected) << c.what;
}

// Style values are trimmed whatever their length. The text lives in a
// private mapping: its middle is never written, so only the pages at both
// ends take memory.
TEST(TrimUnicodeSpace, TextsBeyondTwoGibibytes) {
  // Just above 2^31, so a length or index kept in a 32-bit int would overflow. The shift is done
  // in size_t for the same reason.
  constexpr std::size_t kSize = (std::size_t{1} << 31) + 64;
  void* area =
      mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  char* text = static_cast<char*>(area);
  // " \u3000red" ... "x\t " with NUL characters (not white space) between.
  const std::string_view head = " \xE3\x80\x80red", tail = "x\t ";
  std::copy(head.begin(), head.end(), text);
  std::copy(tail.begin(), tail.end(), text + kSize - tail.size());
  const std::string_view trimmed = trim_unicode_space(std::string_view(text, kSize));
  // The text starts after one space and the three bytes of U+3000, hence offset 4; the tab and
  // space at the end account for the 2 below. The casts make gtest print addresses instead of
  // reading the pointers as C strings.
  EXPECT_EQ(static_cast<const void*>(trimmed.data()), static_cast<const void*>(text + 4));
  EXPECT_EQ(trimmed.size(), kSize - 4 - 2);
  // trimmed points into the mapping and must not be read after this.
  munmap(area, kSize);
}

TEST(TrimUnicodeSpace, Table) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // White space is judged by whole characters, so broken UTF-8 at either end stops the trimming
  // and stays in the result.
  const Case cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"\xC2\xA0"
       "a b\xE2\x80\xA8",
       "a b"},                                                     // no-break space, line separator
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space is no white space
      {" \xFF ", "\xFF"},                                          // an invalid byte is kept
      {" \xE3\x80", "\xE3\x80"},                                   // so is a cut-off character
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace tarnix
