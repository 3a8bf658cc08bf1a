/*
 * Walks through converted HTML from left to right and accepts it only if each piece has a known
 * form. Text up to the next '<' must be escaped. A tag must then be a bare allowed name, or one of
 * four attribute forms that are read literally, with fixed attribute order and spacing. The small
 * readers share a position that they advance only on success, and the walk stops at the first
 * fault. Nothing here calls the converter, so a mistake there is not repeated in the check.
 */
#include "enml_output_check.hpp"

#include <array>

namespace tarnix::testing {
namespace {

// img is left out because it must carry attributes, so a bare <img> ends up as a foreign tag.
constexpr std::array<std::string_view, 30> kPlainTags = {
    "div",   "p",     "br", "b",  "strong",     "i",  "em", "u",  "s",    "pre",
    "code",  "ul",    "ol", "li", "blockquote", "h1", "h2", "h3", "h4",   "hr",
    "table", "tbody", "tr", "td", "th",         "dl", "dt", "dd", "span", "a"};

// `at` is the start of the text run or tag being read, not the exact offending character.
std::optional<std::string> fault(std::string_view what, std::size_t at) {
  return std::string(what) + " at byte " + std::to_string(at);
}

// Compares the whole tag content, so "div onclick=..." does not match "div", and neither does an
// upper-case name or "br/".
bool is_plain_tag(std::string_view name, bool closing) {
  if (name == "a") return closing;  // an opening link always carries its target
  for (auto allowed : kPlainTags) {
    if (allowed == name) return true;
  }
  return false;
}

// Escaped text: no markup characters, and '&' only in the four references.
bool is_escaped(std::string_view text) {
  // An apostrophe may stand unescaped, since attribute values are always in double quotes. Any
  // other reference, such as &nbsp; or &#65;, counts as a fault.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<' || c == '>' || c == '"') return false;
    if (c == '&') {
      const std::string_view rest = text.substr(i);
      if (!(rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
            rest.starts_with("&quot;"))) {
        return false;
      }
    }
  }
  return true;
}

// Checks only the alphabet. Empty text passes, and neither the length nor the position of '=' is
// examined.
bool is_base64(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

// Undoes the escaping in a single pass, so "&amp;lt;" becomes "&lt;" and not '<'. The input should
// have passed is_escaped, which leaves only these four references.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const std::string_view rest = text.substr(i);
    for (auto [ref, ch] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}}) {
      if (rest.starts_with(ref)) {
        out += ch;
        // The loop adds one more step: for "&amp;", five characters long, `i` moves by 4 here and
        // by 1 there.
        i += std::string_view(ref).size() - 1;
        break;
      }
    }
  }
  return out;
}

// The scheme of a link target, read the simple way: ASCII letters, digits,
// '+', '-', '.' up to ':', ignoring leading C0/space and any tab or newline.
bool has_allowed_scheme(std::string_view target) {
  std::string cleaned;
  for (char c : target) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
  // skipped as if they were spaces.
  std::size_t start = 0;
  while (start < cleaned.size() && static_cast<unsigned char>(cleaned[start]) <= 0x20) ++start;
  std::string scheme;
  for (std::size_t i = start; i < cleaned.size() && cleaned[i] != ':'; ++i) {
    char c = cleaned[i];
    // Schemes are compared in lower case, so " JavaScript:x" is read as "javascript" and refused.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    scheme += c;
  }
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// Reads `"value"` at `at`; gives the value and moves `at` past the quote.
std::optional<std::string_view> quoted(std::string_view html, std::size_t& at) {
  // On failure `at` stays where it was. The first quote after the opening one ends the value,
  // because a quote inside it is written as &quot;.
  if (at >= html.size() || html[at] != '"') return std::nullopt;
  const std::size_t end = html.find('"', at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view value = html.substr(at + 1, end - at - 1);
  at = end + 1;
  return value;
}

// Steps over `literal` if it comes next and otherwise leaves `at` alone, so alternatives can be
// tried in turn from the same place. `at` must not be past the end, or substr throws.
bool expect(std::string_view html, std::size_t& at, std::string_view literal) {
  if (html.substr(at).starts_with(literal)) {
    at += literal.size();
    return true;
  }
  return false;
}

// A data URL "data:TYPE;base64,DATA" with an escaped type.
bool is_data_url(std::string_view value, bool image_only) {
  if (!value.starts_with("data:")) return false;
  const std::size_t marker = value.find(";base64,");
  if (marker == std::string_view::npos) return false;
  // 5 is the length of "data:" and 8 that of ";base64,". In "data:image/png;base64,AA==" the
  // marker is at 14, so the type is the 9 characters "image/png" and the data starts at 22.
  const std::string_view type = value.substr(5, marker - 5);
  if (!is_escaped(type)) return false;
  if (image_only && !type.starts_with("image/")) return false;
  return is_base64(value.substr(marker + 8));
}

}  // namespace

std::optional<std::string> find_foreign_enml_output(std::string_view html) {
  std::size_t at = 0;
  while (at < html.size()) {
    // With no further '<', the rest of the input is one last text run. It is still checked before
    // the loop ends.
    const std::size_t open = html.find('<', at);
    const std::string_view text =
        html.substr(at, open == std::string_view::npos ? std::string_view::npos : open - at);
    if (!is_escaped(text)) return fault("unescaped text", at);
    if (open == std::string_view::npos) break;
    at = open;
    const std::size_t close = html.find('>', at);
    if (close == std::string_view::npos) return fault("unterminated tag", at);
    const std::string_view tag = html.substr(at + 1, close - at - 1);
    const bool closing = tag.starts_with('/');
    const std::string_view name = closing ? tag.substr(1) : tag;
    if (is_plain_tag(name, closing)) {
      at = close + 1;
      continue;
    }
    // Attribute forms are read with a copy, so `at` still points to the '<' when a fault is
    // reported.
    std::size_t p = at;
    if (expect(html, p, "<a href=")) {
      auto target = quoted(html, p);
      if (!target || !is_escaped(*target)) return fault("bad link target", at);
      // The target is unescaped first, so the scheme is judged on the real URL and not on its
      // escaped spelling.
      if (!has_allowed_scheme(unescape(*target))) return fault("link with a foreign scheme", at);
    } else if (expect(html, p, "<a data-attachment=")) {
      auto name_value = quoted(html, p);
      if (!name_value || !is_escaped(*name_value) || !expect(html, p, " href="))
        return fault("bad attachment", at);
      auto target = quoted(html, p);
      if (!target || !is_data_url(*target, false)) return fault("bad attachment data", at);
    } else if (expect(html, p, "<img src=")) {
      // Looser than the alt form below: inline images from a note keep their source as it is, so
      // even a bare "data:image/" is accepted.
      auto source = quoted(html, p);
      if (!source || !is_escaped(*source) || !source->starts_with("data:image/"))
        return fault("bad inline image", at);
    } else if (expect(html, p, "<img alt=")) {
      auto alt = quoted(html, p);
      if (!alt || !is_escaped(*alt) || !expect(html, p, " src=")) return fault("bad image", at);
      auto source = quoted(html, p);
      if (!source || !is_data_url(*source, true)) return fault("bad image data", at);
    } else {
      return fault("foreign tag", at);
    }
    // The tag must end right after its last value. This catches a trailing extra such as the x in
    // <img src="data:image/png" x>.
    if (p >= html.size() || html[p] != '>') return fault("extra attributes", at);
    at = p + 1;
  }
  return std::nullopt;
}

}  // namespace tarnix::testing
