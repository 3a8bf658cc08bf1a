/*
 * Judges attribute values one at a time for the HTML walk: link schemes, data URLs, video types
 * and inline styles. Each match function runs one lazily compiled pattern over the text and looks
 * only at its form, so the payload of a data URL is never decoded. An image source passes through
 * two steps: the subtype is taken from the URL, then looked up among the raster types. Styles use
 * no pattern; they are split into declarations and rebuilt from the accepted ones. The compiled
 * patterns are the only state kept between calls.
 */
#include "core/sanitize/style_url_policy.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "core/util/fatal.hpp"

namespace tarnix {
namespace {

// RE2's \w is ASCII-only; the policy's word characters are Unicode ones.
#define TARNIX_WORD "\\p{L}\\p{M}\\p{Nd}\\p{Pc}"

// Returns the same reference it was given, so each accessor can hold the result in a second static
// and the check runs once, not per match.
const re2::RE2& compile_once(const re2::RE2& re, std::string_view failure) {
  if (!re.ok()) fatal(failure);
  return re;
}

// Compared whole against a lower-cased subtype, so entries must be lower case. "svg+xml" is
// absent, which makes the walk write such an image as an attachment link.
constexpr std::array<std::string_view, 13> kRasterTypes = {
    "apng", "avif",  "bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "tiff", "vnd.microsoft.icon",
    "webp", "x-icon"};

// Names must match exactly: the shorthands "font" and "background" are dropped although longer
// names beginning with them are listed.
constexpr std::array<std::string_view, 11> kStyleProperties = {
    "background-color",     "color",          "font-family", "font-size",
    "font-style",           "font-weight",    "text-align",  "text-decoration",
    "text-decoration-line", "vertical-align", "white-space"};

// Searched for anywhere inside a lower-cased value, so entries must be lower case too.
constexpr std::array<std::string_view, 4> kRefusedFragments = {"url(", "expression(",
                                                               "javascript:", "-moz-binding"};

// RE2's own error logging is off; a bad pattern is reported through compile_once instead.
re2::RE2::Options pattern_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return options;
}

}  // namespace

// ICU's UTF-8 macros index with 32-bit integers, so every decode works in a
// window of at most 4 bytes (one code point) and texts of any length stay in
// range.
std::string_view trim_unicode_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const std::string_view window = s.substr(begin, 4);
    const auto* p = reinterpret_cast<const uint8_t*>(window.data());
    int32_t next = 0;
    UChar32 c;
    U8_NEXT(p, next, static_cast<int32_t>(window.size()), c);
    // A negative c marks ill-formed UTF-8, which ends the trimming here.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin += static_cast<size_t>(next);
  }
  size_t end = s.size();
  while (end > begin) {
    const size_t width = std::min<size_t>(end - begin, 4);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + (end - width));
    auto prev = static_cast<int32_t>(width);
    UChar32 c;
    U8_PREV(p, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    // U8_PREV moved prev back to the start of the last code point, so the difference is its
    // length. For "a" plus U+00A0 the width is 3 and prev becomes 1, so end drops by 2.
    end -= width - static_cast<size_t>(prev);
  }
  return s.substr(begin, end - begin);
}

const re2::RE2& media_type_regex() {
  // PartialMatch searches anywhere in the text, so the anchors are what tie the pattern to the
  // whole value. The limit of 60 counts characters, not bytes.
  static const re2::RE2 re("(?i)^video/[" TARNIX_WORD ".+-]{1,60}\\z", pattern_options());
  static const re2::RE2& checked = compile_once(re, "valid media type regex");
  return checked;
}

const re2::RE2& link_scheme_regex() {
  static const re2::RE2 re("(?i)^(?:https?|mailto|tel):", pattern_options());
  static const re2::RE2& checked = compile_once(re, "valid link regex");
  return checked;
}

const re2::RE2& attachment_data_url_regex() {
  // The type may be missing, so "data:;base64,AA" matches, while "data:text/plain,hi" fails for
  // lack of ";base64,".
  static const re2::RE2 re("(?i)^data:(?:[" TARNIX_WORD "!#$&^.+*-]+/[" TARNIX_WORD
                           "!#$&^.+*-]+)?(?:;[" TARNIX_WORD ".+-]+=[" TARNIX_WORD ".+-]+)*;base64,",
                           pattern_options());
  static const re2::RE2& checked = compile_once(re, "valid attachment URL regex");
  return checked;
}

const re2::RE2& image_data_url_regex() {
  static const re2::RE2 re("(?i)^data:image/([" TARNIX_WORD ".+-]+)(?:;[" TARNIX_WORD ".+-]+=[" TARNIX_WORD
                           ".+-]+)*(?:;base64)?,",
                           pattern_options());
  static const re2::RE2& checked = compile_once(re, "valid image data URL regex");
  return checked;
}

bool matches_media_type(std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), media_type_regex());
}

bool matches_link_scheme(std::string_view text) {
  if (!re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), link_scheme_regex())) return false;
  // Unicode case folding lets "\u017F" (long s) stand for the "s" of "https".
  // A browser reads such a value as a relative link into the page's own origin,
  // not as an external one, so the scheme must be ASCII: only A to Z fold.
  std::string_view scheme = text.substr(0, text.find(':'));
  // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and pass the
  // comparison.
  return std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool matches_attachment_data_url(std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), attachment_data_url_regex());
}

bool matches_image_data_url(std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), image_data_url_regex());
}

std::optional<std::string> image_data_url_type(std::string_view url) {
  re2::StringPiece subtype;
  if (!re2::RE2::PartialMatch(re2::StringPiece(url.data(), url.size()), image_data_url_regex(), &subtype)) {
    return std::nullopt;
  }
  // The captured subtype is a view into the URL; lower-casing yields a string that no longer
  // depends on it.
  return ascii_lower(std::string_view(subtype.data(), subtype.size()));
}

bool is_raster_image_type(std::string_view subtype) {
  std::string lower = ascii_lower(subtype);
  for (auto t : kRasterTypes) {
    if (lower == t) return true;
  }
  return false;
}

// For "COLOR: Red; position: fixed" the result is "color: Red": the property is lower-cased, the
// value keeps its case. Repeated properties all stay, in source order.
std::optional<std::string> filter_note_style(std::string_view style) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t semi = style.find(';', start);
    std::string_view piece =
        style.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      std::string property = ascii_lower(trim_unicode_space(piece.substr(0, colon)));
      std::string_view value = trim_unicode_space(piece.substr(colon + 1));
      bool allowed = false;
      for (auto p : kStyleProperties) allowed = allowed || property == p;
      if (!value.empty() && allowed) {
        // The lowered copy serves only the search; the original value is written.
        std::string lowered = ascii_lower(value);
        bool refused = false;
        for (auto f : kRefusedFragments) refused = refused || lowered.find(f) != std::string::npos;
        if (!refused) {
          if (!out.empty()) out.append("; ");
          out.append(property).append(": ").append(value);
        }
      }
    }
    // Tested after the piece is handled, so the text behind the last semicolon, or a style without
    // one, is still filtered.
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Equal sizes keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tarnix
