// Compares the sanitizer with a plain, slow walk written straight from its
// rules: every attribute kept in a list, the stack searched from the top, every
// "<" read from scratch. The fast walk's shortcuts (the table of failing start
// tags, per-name open counts, skipping unknown attributes, the cached ";" of
// the entity decoder) must give the same output on any input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/sanitize/entities.hpp"
#include "core/sanitize/note_elements.hpp"
#include "core/sanitize/note_html.hpp"
#include "core/sanitize/style_url_policy.hpp"
#include "hostile_corpus.hpp"

namespace tarnix {
namespace {

using namespace sanitize_detail;

// Five characters count as white space in tags. The vertical tab is not among them, and the result
// does not depend on the locale.
bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Digits and hyphens may stand anywhere in a name as far as this test goes. The start of a start
// tag is checked separately for a letter, while an end tag has no such check, so an end tag named
// "1" is read and removed but a start tag named "1" becomes text.
bool name_char(char c) {
  return letter(c) || (c >= '0' && c <= '9') || c == '-';
}
// An unknown element has no flags, which means neither allowed nor dropped: its tags vanish and
// its content stays. The name must already be in lower case.
std::uint8_t flags_of(const std::string& name) {
  int cls = find_element_class(name);
  return cls < 0 ? 0 : kElementClasses[cls].flags;
}

// The plain reference decoder: searches for ";" afresh for every ampersand.
std::string plain_decode(std::string_view t) {
  std::string out;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t amp = t.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(t.substr(pos, amp - pos));
    // A candidate reaches from an ampersand to the next ";" with no other ampersand between. In
    // "&amp&lt;" the first ampersand therefore stays as text and only the second starts a
    // reference, which gives "&amp" followed by a less-than sign.
    size_t semi = t.find(';', amp + 1);
    if (semi != std::string_view::npos &&
        t.substr(amp + 1, semi - amp - 1).find('&') == std::string_view::npos) {
      // One candidate at a time goes to the real decoder, and a result equal to the candidate
      // means it was no reference. So this function is a second opinion on where references start
      // and end, not on what each of them stands for.
      std::string one = decode_html_entities(t.substr(amp, semi - amp + 1));
      if (one != t.substr(amp, semi - amp + 1)) {
        out += one;
        pos = semi + 1;
        continue;
      }
    }
    out.push_back('&');
    pos = amp + 1;
  }
  if (pos < t.size()) out.append(t.substr(pos));
  return out;
}

// One open element. Elements that were not written are kept here too, so that their end tags find
// a match and a list item can see its real parent.
struct Entry {
  std::string name;
  bool written;
  bool checklist;
};

// Walks the input once from left to right and serves for one body only, since nothing is reset.
// The drop counter equals the number of stack entries whose element is of the dropped kind, and
// text and tags are written only while it is zero. The input is a view, so the body has to outlive
// the walk.
struct PlainWalk {
  std::string_view in;
  std::string out;
  size_t pos = 0;
  size_t drop = 0;
  std::vector<Entry> stack;
  std::vector<HtmlAttribute> attrs;

  // Gives an empty string both for a missing attribute and for an empty one. Where that difference
  // matters, ask has() as well.
  std::string value(std::string_view name) {
    auto v = find_html_attribute(attrs, name);
    return v ? std::string(*v) : std::string();
  }
  bool has(std::string_view name) { return find_html_attribute(attrs, name).has_value(); }
  // Treats the character at the current position as text and moves on by one only, so the rest of
  // a broken tag is read again and may hold good markup.
  void lit() {
    if (drop == 0) out += "&lt;";
    pos += 1;
  }
  // Needs a stack that is not empty. Closing a dropped element lowers the counter and writes
  // nothing, and it must lower it here, or everything after the element would be lost as well.
  void pop() {
    Entry e = stack.back();
    stack.pop_back();
    if (flags_of(e.name) & kDropped) {
      if (drop > 0) --drop;
    } else if (e.written && drop == 0) {
      out += "</" + e.name + ">";
    }
  }
  void attr(std::string_view name, std::string_view v) {
    out.append(" ").append(name).append("=\"").append(escape_html_attribute(v)).append("\"");
  }

  // Text before a tag is written before the tag is looked at, because the tag may change the drop
  // counter. Each successful step moves the position forward, so the loop ends. Elements still
  // open are closed at the end, also when the rest of the input was thrown away.
  std::string run() {
    while (pos < in.size()) {
      size_t lt = in.find('<', pos);
      if (lt == std::string_view::npos) {
        if (drop == 0) out.append(in.substr(pos));
        break;
      }
      if (drop == 0) out.append(in.substr(pos, lt - pos));
      pos = lt;
      if (!markup()) break;
    }
    while (!stack.empty()) pop();
    return out;
  }

  // False when the rest of the input is dropped.
  bool markup() {
    std::string_view rest = in.substr(pos);
    if (rest.starts_with("<!--")) {
      // The search starts after the four opening characters, so their hyphens cannot double as
      // part of the end.
      size_t e = in.find("-->", pos + 4);
      if (e == std::string_view::npos) return false;
      pos = e + 3;
      return true;
    }
    // Has to come after the comment test, as a comment also starts this way but may contain ">".
    // Declarations, CDATA included, end at the first ">", so a CDATA section with one inside
    // leaves its remainder as text.
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      size_t e = in.find('>', pos + 2);
      if (e == std::string_view::npos) return false;
      pos = e + 1;
      return true;
    }
    if (rest.starts_with("</")) return end_tag();
    // The size test comes first because a lone opening character at the end of the input has
    // nothing after it.
    if (rest.size() > 1 && letter(rest[1])) return start_tag();
    lit();
    return true;
  }

  bool end_tag() {
    size_t i = pos + 2;
    while (i < in.size() && space(in[i])) ++i;
    size_t b = i;
    while (i < in.size() && name_char(in[i])) ++i;
    // The tag ends at the first ">" after the name, even inside quotes: attributes of an end tag
    // are not parsed.
    size_t gt = in.find('>', i);
    if (i == b || gt == std::string_view::npos) {
      lit();
      return true;
    }
    std::string name = ascii_lower(in.substr(b, i - b));
    pos = gt + 1;
    // Looks for the innermost open element of that name and pops it together with all that was
    // opened inside it. Dropped elements are no barrier: the end tag of a bold element around an
    // unclosed object closes both, and text after it is written again. Without a match the tag
    // just disappears.
    for (size_t k = stack.size(); k-- > 0;) {
      if (stack[k].name == name) {
        while (stack.size() > k) pop();
        break;
      }
    }
    return true;
  }

  bool start_tag() {
    const size_t n = in.size();
    size_t i = pos + 1;
    while (i < n && name_char(in[i])) ++i;
    // The name stops at the first character that cannot belong to it, and the attributes start
    // right there, with or without a space between.
    std::string name = ascii_lower(in.substr(pos + 1, i - pos - 1));
    attrs.clear();
    bool self_closing = false, ended = false;
    while (i < n && !ended) {
      char c = in[i];
      if (space(c)) {
        ++i;
      } else if (c == '/') {
        // Only a slash directly before ">" closes the element; any other slash between attributes
        // is skipped.
        if (i + 1 < n && in[i + 1] == '>') {
          self_closing = ended = true;
          i += 2;
        } else {
          ++i;
        }
      } else if (c == '>') {
        ended = true;
        ++i;
      } else {
        size_t b = i;
        while (i < n && !space(in[i]) && in[i] != '/' && in[i] != '=' && in[i] != '>') ++i;
        // Only a stray "=" gets here without a name. It must be stepped over, or the loop would
        // stay on it forever.
        if (i == b) {
          ++i;
          continue;
        }
        std::string an = ascii_lower(in.substr(b, i - b));
        while (i < n && space(in[i])) ++i;
        std::string v;
        if (i < n && in[i] == '=') {
          ++i;
          while (i < n && space(in[i])) ++i;
          if (i < n && (in[i] == '"' || in[i] == '\'')) {
            size_t close = in.find(in[i], i + 1);
            // A quote that never closes spoils the whole tag, since the loop is left before the
            // tag has ended.
            if (close == std::string_view::npos) {
              i = n;
              break;
            }
            v = in.substr(i + 1, close - i - 1);
            i = close + 1;
          } else {
            // An unquoted value takes slashes as well, so one written right before the final ">"
            // belongs to the value and does not close the element.
            size_t b2 = i;
            while (i < n && !space(in[i]) && in[i] != '>') ++i;
            v = in.substr(b2, i - b2);
          }
        }
        // The first of several attributes with the same name wins, compared after lower-casing.
        // The value is decoded here, once, so every later rule sees plain text.
        if (!has(an)) attrs.push_back({an, plain_decode(v)});
      }
    }
    if (!ended) {
      lit();
      return true;
    }
    // The position moves only when the tag is complete; until then it stays on the opening
    // character, which lit() relies on.
    pos = i;
    return dispatch(name, self_closing);
  }

  // The order of the steps decides the result. A video's placeholder is written before its content
  // starts to be dropped, and raw text is skipped before anything could parse it. Dropped elements
  // come before the test for allowed ones, so they are counted even inside other dropped content.
  bool dispatch(const std::string& name, bool self_closing) {
    const std::uint8_t f = flags_of(name);
    const bool is_void = (f & kVoid) || self_closing;
    if (name == "video" && drop == 0) {
      std::string id = value("data-media");
      bool ok = id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos &&
                has("data-media");
      if (ok) placeholder(id);
    }
    if (f & kRawText) {
      if (self_closing) return true;
      // Positions in this lower-cased copy count from the current one, so the end found in it is
      // added to the position, not assigned.
      std::string low = ascii_lower(in.substr(pos));
      std::string needle = "</" + name;
      // Only white space may stand between the name and ">" in the end tag. Others are passed over
      // as content, and if none fits, the rest of the input is dropped.
      for (size_t k = low.find(needle); k != std::string::npos; k = low.find(needle, k + needle.size())) {
        size_t gt = low.find('>', k + needle.size());
        if (gt == std::string::npos) break;
        bool blank = true;
        for (size_t j = k + needle.size(); j < gt; ++j) blank = blank && space(low[j]);
        if (blank) {
          pos += gt + 1;
          return true;
        }
      }
      return false;
    }
    if (f & kDropped) {
      if (!is_void) {
        // Entry and counter go up together and pop() takes both back. Void and self-closed
        // elements do neither, since no end tag will come for them.
        stack.push_back({name, false, false});
        ++drop;
      }
      return true;
    }
    if (drop > 0 || !(f & kAllowed)) {
      if (!is_void) stack.push_back({name, false, false});
      return true;
    }
    write(name, is_void);
    return true;
  }

  // Writes the placeholder complete with its end tag, in a fixed order of attributes whatever the
  // order in the input. The id has been checked by the caller.
  void placeholder(const std::string& id) {
    out += "<video data-media=\"" + id + "\"";
    if (has("data-name")) attr("data-name", value("data-name"));
    if (has("data-type") && matches_media_type(value("data-type")))
      out += " data-type=\"" + ascii_lower(value("data-type")) + "\"";
    for (const char* a : {"data-size", "data-duration", "data-width", "data-height"}) {
      std::string v = value(a);
      // From 1 to 15 digits, copied as written, leading zeros included.
      if (has(a) && !v.empty() && v.size() <= 15 && v.find_first_not_of("0123456789") == std::string::npos)
        attr(a, v);
    }
    if (has("poster")) {
      auto t = image_data_url_type(value("poster"));
      if (t && is_raster_image_type(*t)) attr("poster", value("poster"));
    }
    out += "></video>";
  }

  void write(const std::string& name, bool is_void) {
    // An image leaves in one of three forms: its alternative text when the source is not an image
    // data URL, a link to the attachment when the type is not a raster one, or an image element by
    // way of the common code below.
    if (name == "img") {
      std::string src = value("src"), alt = value("alt");
      auto type = image_data_url_type(src);
      if (!type) {
        out += escape_html_text_node(alt.empty() ? "Image" : alt);
        return;
      }
      if (!is_raster_image_type(*type)) {
        // Without alternative text the label is made from the type: "svg+xml" gives "Image.svg",
        // while "x-foo" gives "Image.x-foo".
        std::string label = alt.empty() ? "Image." + (*type == "svg+xml" ? "svg" : *type) : alt;
        out += "<a data-attachment=\"" + escape_html_attribute(label) + "\" href=\"" +
               escape_html_attribute(src) + "\">" + escape_html_text_node(label) + "</a>";
        return;
      }
    }
    const bool checklist =
        name == "ul" && has("data-checklist") && !ascii_iequals(value("data-checklist"), "false");
    // Only the direct parent counts. An unwrapped element between list and item is on the stack
    // too, so such an item is not a checklist item.
    const bool in_checklist =
        name == "li" && !stack.empty() && stack.back().name == "ul" && stack.back().checklist;
    // Settled before the attributes are written, because the marker and the href each depend on
    // the other and may come in either order.
    const bool attachment =
        name == "a" && has("data-attachment") &&
        (matches_attachment_data_url(value("href")) || matches_image_data_url(value("href")));
    out += "<" + name;
    bool checked = false;
    for (const auto& [an, v] : attrs) {
      if (an.find(':') != std::string::npos) continue;
      auto on = [&](std::initializer_list<const char*> names) {
        for (const char* x : names)
          if (name == x) return true;
        return false;
      };
      if (an == "dir" || an == "title") {
        attr(an, v);
      } else if (an == "style") {
        if (auto s = filter_note_style(v)) attr(an, *s);
      } else if (an == "href" && name == "a") {
        if (attachment || matches_link_scheme(v)) attr(an, v);
      } else if (an == "data-attachment" && name == "a") {
        if (attachment) attr(an, v);
      } else if ((an == "src" || an == "alt" || an == "width" || an == "height") && on({"img"})) {
        attr(an, v);
      } else if ((an == "face" || an == "size" || an == "color") && on({"font"})) {
        attr(an, v);
      } else if ((an == "type" || an == "reversed" || an == "start") && on({"ol"})) {
        attr(an, v);
      } else if (an == "value" && on({"li"})) {
        attr(an, v);
      } else if (an == "data-checked" && in_checklist) {
        // Anything but "true", in whatever case, is written as "false".
        attr(an, ascii_iequals(v, "true") ? "true" : "false");
        checked = true;
      } else if (an == "data-checklist" && checklist) {
        attr(an, "");
      } else if ((an == "colspan" || an == "rowspan") && on({"td", "th"})) {
        attr(an, v);
      }
    }
    // An item without a state gets one, placed after its other attributes.
    if (in_checklist && !checked) attr("data-checked", "false");
    out += ">";
    // A self-closed element that is not void has its start tag written but no entry, so it never
    // gets an end tag.
    if (!is_void) stack.push_back({name, true, checklist});
  }
};

std::string plain_sanitize(std::string_view body) {
  PlainWalk w;
  w.in = body;
  return w.run();
}

// Pieces that build markup the shortcuts treat specially: broken tags and
// quotes, end tags of unopened and unknown elements, long attribute names,
// attribute names that only look like known ones, entity runs.
std::string random_body(std::mt19937& rng, size_t length) {
  static const std::string_view pieces[] = {
      "<",
      ">",
      "/",
      "/>",
      "=",
      "\"",
      "'",
      " ",
      "\t",
      "x",
      "&",
      ";",
      "&amp;",
      "&#x3c;",
      "&#59;",
      "&lt",
      "<p",
      "<P ",
      "</p>",
      "</P >",
      "<b>",
      "</b>",
      "</ b>",
      "<i>",
      "</i>",
      "<x-y>",
      "</x-y>",
      "<X-Y>",
      "<section>",
      "</section>",
      "<svg>",
      "</svg>",
      "<1>",
      "</1>",
      "</-a>",
      "<a ",
      "</a>",
      "<a\"b>",
      "title",
      "TITLE=",
      "title\"=",
      "href=",
      "HREF",
      "data-attachment",
      "data-attachment-x=",
      "data-attachmentx",
      "dir=rtl",
      "style=",
      "color:red",
      "url(",
      "https://h/",
      "javascript:",
      "data:image/png,",
      "data:image/svg+xml;base64,",
      "data:;base64,",
      "<img src=",
      "alt=",
      "<img>",
      "<ul data-checklist>",
      "<ul data-checklist=FALSE>",
      "</ul>",
      "<li>",
      "<li data-checked=TRUE>",
      "</li>",
      "<ol start=1 type=a>",
      "<td colspan=2>",
      "<font color=red>",
      "<script>",
      "</script>",
      "</script",
      "<style>",
      "</STYLE>",
      "<title/>",
      "<textarea>",
      "</textarea\t>",
      "<iframe>",
      "</iframe>",
      "<object>",
      "</object>",
      "<input>",
      "</input>",
      "<embed/>",
      "<br/>",
      "<div/>",
      "<video data-media=0123456789abcdef0123456789abcdef data-name=n data-size=12 poster=",
      "<video>",
      "</video>",
      "<source>",
      "<!--",
      "-->",
      "<!",
      "<?",
      "\n",
      "<font ",
      "<th ",
      "<ol ",
      "<li ",
      "<img ",
      "<video data-media=0123456789abcdef0123456789abcdef ",
      " face=x",
      " SIZE=2",
      " rowspan=3",
      " reversed",
      " value=4",
      " width=5",
      " height=6",
      " data-type=VIDEO/MP4",
      " data-duration=7",
      " data-width=8",
      " data-height=9",
      " data-name",
      " poster=data:image/png,",
      " alt=&quot;"};
  // Pieces often stop in the middle of a tag or value, so neighbours complete or break each other.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::string s;
  while (s.size() < length) s += pieces[pick(rng)];
  return s;
}

// Takes 20000 bodies, 125 for each minimum length from 1 to 160, and holds the sanitizer with and
// without its table of failing start tags against the same expected text. It stops at the first
// difference and prints the body.
TEST(SanitizeNoteHtml, AgreesWithPlainWalk) {
  std::mt19937 rng(20261213);
  for (int i = 0; i < 20000; ++i) {
    const std::string s = random_body(rng, 1 + i % 160);
    const std::string expected = plain_sanitize(s);
    ASSERT_EQ(sanitize_note_html(s), expected) << s;
    ASSERT_EQ(detail::sanitize_note_html(s, false, nullptr), expected) << s;
  }
}

TEST(SanitizeNoteHtml, AgreesWithPlainWalkOnHostileBodies) {
  for (const std::string& body : testing::hostile_note_bodies()) {
    ASSERT_EQ(sanitize_note_html(body), plain_sanitize(body)) << body;
  }
}

TEST(DecodeHtmlEntities, AgreesWithPlainDecoder) {
  // References come whole as well as in parts, so they also form across pieces, such as "&", "amp"
  // and ";" in a row, while doubled ampersands and semicolons test where a candidate begins and
  // ends.
  static const std::string_view pieces[] = {"&", ";", "&amp;", "amp", "lt",  "#",  "#x",   "X",  "4", "1",
                                            "+", "-", " ",     "a",   "&lt", "&#", "nbsp", ";;", "&&"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    while (s.size() < static_cast<size_t>(1 + i % 40)) s += pieces[pick(rng)];
    ASSERT_EQ(decode_html_entities(s), plain_decode(s)) << s;
  }
}

}  // namespace
}  // namespace tarnix
