/*
 * Reads a sanitized body from front to back and stops at the first thing outside the output
 * language. find_unsafe_construct jumps from one "<" to the next, accepts an end tag only in its
 * barest form and splits a start tag into attributes. attribute_allowed looks up each attribute
 * for its element; the decoded values wait until the tag is complete and then go to check_value,
 * which judges URLs and styles. Text between tags is passed over, and the nesting and pairing of
 * tags are not checked.
 */
#include "sanitized_output_check.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "core/sanitize/entities.hpp"

namespace tarnix::testing {
namespace {

// Lower case only, since the tag reader collects just a-z and 0-9: "<B>" yields an empty name and
// is refused, as are "<!--" and a lone "<".
const std::set<std::string_view> kElements = {
    "a",    "b",     "blockquote", "br",     "caption", "code", "col", "colgroup", "dd",    "del", "div",
    "dl",   "dt",    "em",         "font",   "h1",      "h2",   "h3",  "h4",       "h5",    "h6",  "hr",
    "i",    "img",   "ins",        "kbd",    "li",      "mark", "ol",  "p",        "pre",   "q",   "s",
    "samp", "small", "span",       "strike", "strong",  "sub",  "sup", "table",    "tbody", "td",  "tfoot",
    "th",   "thead", "tr",         "u",      "ul",      "var",  "wbr", "video"};

// video is decided first and returns on its own, so the dir, title and style accepted on other
// elements are refused there. An element with no branch of its own gets only those three.
bool attribute_allowed(std::string_view element, std::string_view attr) {
  if (element == "video") {
    static const std::set<std::string_view> video = {"data-media",  "data-name",     "data-type",
                                                     "data-size",   "data-duration", "data-width",
                                                     "data-height", "poster"};
    return video.contains(attr);
  }
  if (attr == "dir" || attr == "title" || attr == "style") return true;
  if (element == "a") return attr == "href" || attr == "data-attachment";
  if (element == "img") return attr == "src" || attr == "alt" || attr == "width" || attr == "height";
  if (element == "font") return attr == "face" || attr == "size" || attr == "color";
  if (element == "ol") return attr == "type" || attr == "reversed" || attr == "start";
  if (element == "li") return attr == "value" || attr == "data-checked";
  if (element == "ul") return attr == "data-checklist";
  if (element == "td" || element == "th") return attr == "colspan" || attr == "rowspan";
  return false;
}

// Folds ASCII letters only, whatever the locale, and leaves the bytes of multi-byte UTF-8
// characters as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Only s is lowered, so prefix must already be in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

// Expects the value with its entities decoded. Attributes other than href, src, poster and style
// pass without a look at their value.
std::optional<std::string> check_value(std::string_view element, std::string_view attr,
                                       std::string_view value, bool attachment) {
  // A browser strips leading C0 controls and spaces and drops tabs and line
  // breaks anywhere in a URL before it reads the scheme.
  std::string url;
  for (char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    url.push_back(c);
  }
  // The length 33 is given because the set starts with a NUL, where a plain literal would end: 32
  // controls and the space. A value made of these alone gives npos, which min turns into the full
  // length, so url becomes empty.
  url.erase(
      0, std::min(url.size(), url.find_first_not_of(std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"
                                                                "\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15"
                                                                "\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ",
                                                                33))));
  if (attr == "href") {
    bool web = starts_with_ci(url, "http:") || starts_with_ci(url, "https:") ||
               starts_with_ci(url, "mailto:") || starts_with_ci(url, "tel:");
    // A value without a scheme fails too, so relative links are refused. data: passes only on a
    // link that also carries data-attachment.
    if (!web && !(attachment && starts_with_ci(url, "data:"))) return "unsafe href " + std::string(value);
  }
  if (attr == "src" || attr == "poster") {
    static const std::array<std::string_view, 13> raster = {
        "apng", "avif",  "bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "tiff", "vnd.microsoft.icon",
        "webp", "x-icon"};
    if (!starts_with_ci(url, "data:image/")) return "image source is no data URL: " + std::string(value);
    // 11 is the length of "data:image/". The type ends at the first ";" or ",":
    // "data:image/PNG;base64,AA" gives "png", while an SVG gives "svg+xml", which is not in the
    // list.
    std::string rest = lower(url.substr(11));
    std::string type = rest.substr(0, rest.find_first_of(";,"));
    if (std::find(raster.begin(), raster.end(), type) == raster.end()) {
      return "image source is no raster image: " + std::string(value);
    }
  }
  if (attr == "style") {
    static const std::set<std::string_view> properties = {
        "background-color",     "color",          "font-family", "font-size",
        "font-style",           "font-weight",    "text-align",  "text-decoration",
        "text-decoration-line", "vertical-align", "white-space"};
    // With <= the loop also runs for an empty value and after a trailing ";"; both give an empty
    // declaration, which is refused. After the last declaration start becomes size + 1 and the
    // loop ends.
    for (size_t start = 0; start <= value.size();) {
      size_t end = std::min(value.find(';', start), value.size());
      std::string_view decl = value.substr(start, end - start);
      // Just one space may follow a ";": with two, the second stays in the property name and the
      // lookup fails.
      if (decl.starts_with(" ")) decl.remove_prefix(1);
      size_t colon = decl.find(": ");
      if (colon == std::string_view::npos || !properties.contains(decl.substr(0, colon))) {
        return "style declaration not allowed: " + std::string(decl);
      }
      std::string l = lower(decl.substr(colon + 2));
      for (std::string_view bad : {"url(", "expression(", "javascript:", "-moz-binding"}) {
        if (l.find(bad) != std::string::npos) return "unsafe style " + std::string(value);
      }
      start = end + 1;
    }
  }
  (void)element;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_unsafe_construct(std::string_view html) {
  size_t i = 0;
  const size_t n = html.size();
  // Holds i by reference, so the byte reported is where the reader stands when the failure is
  // found.
  auto fail = [&](std::string what) { return what + " at byte " + std::to_string(i); };
  while (i < n) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    i = lt + 1;
    bool end = i < n && html[i] == '/';
    if (end) ++i;
    size_t name_begin = i;
    while (i < n && ((html[i] >= 'a' && html[i] <= 'z') || (html[i] >= '0' && html[i] <= '9'))) ++i;
    std::string_view name = html.substr(name_begin, i - name_begin);
    if (!kElements.contains(name)) return fail("element <" + std::string(name) + "> not allowed");
    if (end) {
      if (i >= n || html[i] != '>') return fail("malformed end tag");
      ++i;
      continue;
    }
    struct Kept {
      std::string name, value;
    };
    // Values are held back until the tag ends, because data-attachment may come after the href
    // whose data: URL it permits. A repeated attribute is kept twice and both values are checked.
    std::vector<Kept> kept;
    while (true) {
      if (i >= n) return fail("unterminated start tag");
      if (html[i] == '>') {
        ++i;
        break;
      }
      // One space must precede each attribute and none may stand before ">", so "<br/>" and "<br
      // />" both fail.
      if (html[i] != ' ') return fail("unexpected character in tag");
      ++i;
      size_t an = i;
      while (i < n && ((html[i] >= 'a' && html[i] <= 'z') || html[i] == '-')) ++i;
      std::string attr(html.substr(an, i - an));
      if (i + 1 >= n || html[i] != '=' || html[i + 1] != '"')
        return fail("attribute value not double-quoted");
      i += 2;
      size_t close = html.find('"', i);
      if (close == std::string_view::npos) return fail("unterminated attribute value");
      std::string_view raw = html.substr(i, close - i);
      if (raw.find('<') != std::string_view::npos || raw.find('>') != std::string_view::npos) {
        return fail("unescaped markup character in attribute value");
      }
      // Every ampersand our writer produces starts one of its four references, so a
      // browser decodes the value exactly as decode_html_entities does.
      for (size_t a = raw.find('&'); a != std::string_view::npos; a = raw.find('&', a + 1)) {
        // Numeric and other named references are refused before decoding, for example "&#58;" and
        // "&nbsp;".
        std::string_view r = raw.substr(a);
        if (!r.starts_with("&amp;") && !r.starts_with("&quot;") && !r.starts_with("&lt;") &&
            !r.starts_with("&gt;")) {
          return fail("raw ampersand in attribute value");
        }
      }
      if (!attribute_allowed(name, attr))
        return fail("attribute " + attr + " on <" + std::string(name) + ">");
      kept.push_back({attr, decode_html_entities(raw)});
      i = close + 1;
    }
    bool attachment =
        std::any_of(kept.begin(), kept.end(), [](const Kept& k) { return k.name == "data-attachment"; });
    for (const auto& k : kept) {
      // The reader is already past the closing ">", so the byte reported here is the end of the
      // tag, not the place of the value.
      if (auto bad = check_value(name, k.name, k.value, attachment)) return fail(*bad);
    }
  }
  return std::nullopt;
}

}  // namespace tarnix::testing
