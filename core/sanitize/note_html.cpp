// One file on purpose: the sanitizer is a single pass (the Walker) whose tag,
// attribute and element-stack steps share its cursor and output; split apart
// they would only pass that state around. The element and entity tables live
// in their own files.
#include "core/sanitize/note_html.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "core/sanitize/entities.hpp"
#include "core/sanitize/note_elements.hpp"
#include "core/sanitize/style_url_policy.hpp"

namespace tarnix {

namespace {

using namespace sanitize_detail;

constexpr size_t npos = std::string_view::npos;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_name_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The attributes any rule looks at. Every other attribute is dropped whatever
// its value, so the walk keeps no other ones.
enum Attr : std::uint8_t {
  kAlt,
  kColor,
  kColspan,
  kDataAttachment,
  kDataChecked,
  kDataChecklist,
  kDataDuration,
  kDataHeight,
  kDataMedia,
  kDataName,
  kDataSize,
  kDataType,
  kDataWidth,
  kDir,
  kFace,
  kHeight,
  kHref,
  kPoster,
  kReversed,
  kRowspan,
  kSize,
  kSrc,
  kStart,
  kStyle,
  kTitle,
  kType,
  kValue,
  kWidth,
  kAttrCount
};

constexpr std::array<std::string_view, kAttrCount> kAttrNames = {"alt",           "color",
                                                                 "colspan",       "data-attachment",
                                                                 "data-checked",  "data-checklist",
                                                                 "data-duration", "data-height",
                                                                 "data-media",    "data-name",
                                                                 "data-size",     "data-type",
                                                                 "data-width",    "dir",
                                                                 "face",          "height",
                                                                 "href",          "poster",
                                                                 "reversed",      "rowspan",
                                                                 "size",          "src",
                                                                 "start",         "style",
                                                                 "title",         "type",
                                                                 "value",         "width"};

int find_attr(std::string_view lower_name) {
  auto it = std::lower_bound(kAttrNames.begin(), kAttrNames.end(), lower_name);
  if (it == kAttrNames.end() || *it != lower_name) return -1;
  return static_cast<int>(it - kAttrNames.begin());
}

// The known attributes of one start tag, first occurrence of each name only,
// with their source order. Values are decoded on first use.
class TagAttributes {
 public:
  void clear() {
    for (int i = 0; i < count_; ++i) present_[order_[i]] = false;
    count_ = 0;
  }
  void add(std::string_view raw_name, std::string_view raw_value) {
    if (raw_name.size() > 15) return;  // longer than every known name
    char buf[16];
    for (size_t i = 0; i < raw_name.size(); ++i) buf[i] = lower(raw_name[i]);
    int id = find_attr(std::string_view(buf, raw_name.size()));
    if (id < 0 || present_[id]) return;
    present_[id] = true;
    decoded_[id] = false;
    raw_[id] = raw_value;
    order_[count_++] = static_cast<std::uint8_t>(id);
  }
  bool has(Attr a) const { return present_[a]; }
  // The decoded value, or the empty text when absent. A value without an
  // ampersand decodes to itself and is not copied: a picture's data URL is
  // megabytes.
  std::string_view get(Attr a) {
    if (!present_[a]) return {};
    if (raw_[a].find('&') == std::string_view::npos) return raw_[a];
    if (!decoded_[a]) {
      value_[a] = decode_html_entities(raw_[a]);
      decoded_[a] = true;
    }
    return value_[a];
  }
  int count() const { return count_; }
  Attr at(int i) const { return static_cast<Attr>(order_[i]); }

 private:
  std::array<bool, kAttrCount> present_{};
  std::array<bool, kAttrCount> decoded_{};
  std::array<std::string_view, kAttrCount> raw_{};
  std::array<std::string, kAttrCount> value_{};
  std::array<std::uint8_t, kAttrCount> order_{};
  int count_ = 0;
};

// An element id is its index in kElementClasses, or for any other name
// kElementClassCount plus its index among the walk's other names, so the stack
// holds small fixed-size entries however long the names are.
using ElementId = std::uint32_t;

struct OpenElement {
  ElementId id;
  bool written;
  bool checklist;
};

constexpr int kA = find_element_class("a");
constexpr int kImg = find_element_class("img");
constexpr int kLi = find_element_class("li");
constexpr int kUl = find_element_class("ul");
constexpr int kOl = find_element_class("ol");
constexpr int kFont = find_element_class("font");
constexpr int kTd = find_element_class("td");
constexpr int kTh = find_element_class("th");
constexpr int kVideo = find_element_class("video");
static_assert(kA >= 0 && kImg >= 0 && kLi >= 0 && kUl >= 0 && kOl >= 0 && kFont >= 0 && kTd >= 0 &&
              kTh >= 0 && kVideo >= 0);

bool is_media_id(std::string_view v) {
  if (v.size() != 32) return false;
  return std::all_of(v.begin(), v.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_short_digit_run(std::string_view v) {
  if (v.empty() || v.size() > 15) return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The place of the last `c` in `text`, or npos. A body holding a picture is
// megabytes, often without a single quote: the library's search for it goes
// back a byte at a time, memrchr a vector at a time.
size_t last_of(std::string_view text, char c) {
  const void* at = text.empty() ? nullptr : ::memrchr(text.data(), c, text.size());
  return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : npos;
}

class Walker {
 public:
  // `out`: a buffer whose room is reused (its text is replaced).
  Walker(std::string_view in, bool use_tag_table, detail::SanitizeTrace* trace, std::string out = {})
      : in_(in), use_tag_table_(use_tag_table), trace_(trace), out_(std::move(out)) {
    out_.clear();
    out_.reserve(in.size());
    last_gt_ = last_of(in, '>');
    last_dquote_ = last_of(in, '"');
    last_squote_ = last_of(in, '\'');
  }

  std::string run() {
    while (pos_ < in_.size()) {
      size_t lt = in_.find('<', pos_);
      if (lt == npos) {
        emit_text(pos_, in_.size());
        pos_ = in_.size();
        break;
      }
      emit_text(pos_, lt);
      pos_ = lt;
      markup();
    }
    while (!stack_.empty()) pop();
    return std::move(out_);
  }

 private:
  // Whether some '>' lies at or after `from`.
  bool gt_at_or_after(size_t from) const { return last_gt_ != npos && from <= last_gt_; }

  void emit_text(size_t from, size_t to) {
    if (drop_depth_ == 0 && to > from) out_.append(in_.data() + from, to - from);
  }

  void literal_lt() {
    if (drop_depth_ == 0) out_.append("&lt;");
    pos_ += 1;
  }

  void finish() { pos_ = in_.size(); }

  void markup() {
    const size_t lt = pos_;
    const size_t n = in_.size();
    if (in_.compare(lt, 4, "<!--") == 0) {
      size_t end = in_.find("-->", lt + 4);
      if (end == npos) return finish();
      pos_ = end + 3;
      return;
    }
    char next = lt + 1 < n ? in_[lt + 1] : '\0';
    if (lt + 1 < n && (next == '!' || next == '?')) {
      if (!gt_at_or_after(lt + 2)) return finish();
      pos_ = in_.find('>', lt + 2) + 1;
      return;
    }
    if (lt + 1 < n && next == '/') return end_tag();
    if (lt + 1 < n && is_ascii_letter(next)) return start_tag();
    literal_lt();
  }

  void end_tag() {
    const size_t n = in_.size();
    size_t i = pos_ + 2;
    while (i < n && is_space(in_[i])) ++i;
    size_t name_begin = i;
    while (i < n && is_name_char(in_[i])) ++i;
    if (i == name_begin || !gt_at_or_after(i)) return literal_lt();
    size_t gt = in_.find('>', i);
    pos_ = gt + 1;
    close_through(lowered(name_begin, i));
  }

  // Reads the attributes of a start tag from `i`. Returns the position after
  // the tag's '>' or npos when the input ends first.
  size_t read_attributes(size_t i, bool& self_closing) {
    const size_t n = in_.size();
    attrs_.clear();
    self_closing = false;
    while (i < n) {
      char c = in_[i];
      if (is_space(c)) {
        ++i;
        continue;
      }
      if (c == '/') {
        if (i + 1 < n && in_[i + 1] == '>') {
          self_closing = true;
          return i + 2;
        }
        ++i;
        continue;
      }
      if (c == '>') return i + 1;
      size_t name_begin = i;
      while (i < n && !is_space(in_[i]) && in_[i] != '/' && in_[i] != '=' && in_[i] != '>') ++i;
      if (i == name_begin) {  // a stray '='
        ++i;
        continue;
      }
      std::string_view name = in_.substr(name_begin, i - name_begin);
      size_t j = i;
      while (j < n && is_space(in_[j])) ++j;
      std::string_view value;
      if (j < n && in_[j] == '=') {
        ++j;
        while (j < n && is_space(in_[j])) ++j;
        if (j >= n) return npos;
        char q = in_[j];
        if (q == '"' || q == '\'') {
          size_t last = q == '"' ? last_dquote_ : last_squote_;
          if (last == npos || last <= j) return npos;
          size_t close = in_.find(q, j + 1);
          value = in_.substr(j + 1, close - j - 1);
          i = close + 1;
        } else {
          size_t value_begin = j;
          while (j < n && !is_space(in_[j]) && in_[j] != '>') ++j;
          value = in_.substr(value_begin, j - value_begin);
          i = j;
        }
      } else {
        i = j;
      }
      attrs_.add(name, value);
    }
    return npos;
  }

  void start_tag() {
    const size_t lt = pos_;
    size_t i = lt + 1;
    while (i < in_.size() && is_name_char(in_[i])) ++i;
    const size_t name_end = i;
    // A start tag can end only at a '>'; and once one tag has run into the end
    // of the input, the table says in constant time for every later tag whether
    // its attributes do too, so broken input can't make the walk quadratic.
    if (!gt_at_or_after(name_end) || (tag_table_built_ && tag_fails_[name_end])) return literal_lt();
    bool self_closing = false;
    size_t after = read_attributes(name_end, self_closing);
    if (after == npos) {
      if (use_tag_table_ && !tag_table_built_) build_tag_table();
      return literal_lt();
    }
    pos_ = after;
    dispatch(lowered(lt + 1, name_end), self_closing);
  }

  // For every position p, whether reading attributes from p runs into the end
  // of the input. Computed right to left over the reader's states, one bit kept
  // per position (the state between attributes).
  void build_tag_table() {
    const size_t n = in_.size();
    tag_fails_.assign(n + 1, true);
    bool nb = true, nn = true, na = true, nv = true, nd = true, ns = true, nu = true;
    for (size_t k = n; k-- > 0;) {
      char c = in_[k];
      bool ws = is_space(c);
      bool b;  // between attributes
      if (ws || c == '=') {
        b = nb;
      } else if (c == '/') {
        b = (k + 1 < n && in_[k + 1] == '>') ? false : nb;
      } else if (c == '>') {
        b = false;
      } else {
        b = nn;  // an attribute name starts here
      }
      bool a;  // after a name, before a possible '='
      if (ws) {
        a = na;
      } else if (c == '=') {
        a = nv;
      } else {
        a = b;
      }
      bool nm = (ws || c == '/' || c == '=' || c == '>') ? a : nn;  // inside a name
      bool u = (ws || c == '>') ? b : nu;                           // unquoted value
      bool v;                                                       // before a value
      if (ws) {
        v = nv;
      } else if (c == '"') {
        v = nd;
      } else if (c == '\'') {
        v = ns;
      } else {
        v = u;
      }
      bool d = c == '"' ? nb : nd;
      bool s = c == '\'' ? nb : ns;
      tag_fails_[k] = b;
      nb = b, nn = nm, na = a, nv = v, nd = d, ns = s, nu = u;
    }
    tag_table_built_ = true;
  }

  // The input's characters [from, to) lower-cased, in a buffer reused per tag.
  std::string_view lowered(size_t from, size_t to) {
    name_buf_.assign(in_.data() + from, to - from);
    for (char& c : name_buf_) c = lower(c);
    return name_buf_;
  }

  void dispatch(std::string_view name, bool self_closing) {
    const int cls = find_element_class(name);
    const std::uint8_t flags = cls >= 0 ? kElementClasses[cls].flags : 0;
    const bool is_void = (flags & kVoid) || self_closing;
    if (drop_depth_ == 0 && cls == kVideo && is_media_id(attrs_.get(kDataMedia))) write_video_placeholder();
    if (flags & kRawText) {
      if (!self_closing) skip_raw_text(name);
      return;
    }
    if (flags & kDropped) {
      if (!is_void) {
        push(cls, name, false, false);
        ++drop_depth_;
      }
      return;
    }
    if (drop_depth_ > 0) {
      if (!is_void) push(cls, name, false, false);
      return;
    }
    if (flags & kAllowed) {
      if (trace_ && self_closing && !(flags & kVoid)) trace_->wrote_self_closed_element = true;
      return write_allowed(cls, is_void);
    }
    if (!is_void) push(cls, name, false, false);
  }

  void skip_raw_text(std::string_view name) {
    const size_t n = in_.size();
    size_t k = pos_;
    while (true) {
      size_t occ = in_.find("</", k);
      if (occ == npos) return finish();
      size_t name_end = occ + 2 + name.size();
      if (name_end > n || !ascii_iequals(in_.substr(occ + 2, name.size()), name)) {
        k = occ + 2;
        continue;
      }
      size_t j = name_end;
      while (j < n && is_space(in_[j])) ++j;
      if (j < n && in_[j] == '>') {
        pos_ = j + 1;
        return;
      }
      k = name_end;
    }
  }

  void write_attr(std::string_view name, std::string_view value) {
    out_.push_back(' ');
    out_.append(name);
    out_.append("=\"");
    append_escaped_html_attribute(out_, value);
    out_.push_back('"');
  }

  void write_allowed(int cls, bool is_void) {
    const std::string_view name = kElementClasses[cls].name;
    if (cls == kImg) {
      const std::string_view src = attrs_.get(kSrc);
      const std::string_view alt = attrs_.get(kAlt);
      std::optional<std::string> type = image_data_url_type(src);
      if (!type) {
        append_escaped_html_text_node(out_, alt.empty() ? std::string_view("Image") : std::string_view(alt));
        return;
      }
      if (!is_raster_image_type(*type)) {
        std::string ext = *type == "svg+xml" ? std::string("svg") : *type;
        std::string label = alt.empty() ? "Image." + ext : std::string(alt);
        out_.append("<a data-attachment=\"");
        append_escaped_html_attribute(out_, label);
        out_.append("\" href=\"");
        append_escaped_html_attribute(out_, src);
        out_.append("\">");
        append_escaped_html_text_node(out_, label);
        out_.append("</a>");
        return;
      }
    }
    const bool is_ul = cls == kUl;
    const bool is_li = cls == kLi;
    const bool is_a = cls == kA;
    const bool checklist =
        is_ul && attrs_.has(kDataChecklist) && !ascii_iequals(attrs_.get(kDataChecklist), "false");
    const bool in_checklist = is_li && !stack_.empty() && stack_.back().id == static_cast<ElementId>(kUl) &&
                              stack_.back().checklist;
    if (trace_ && is_li && !stack_.empty() && !stack_.back().written) trace_->wrote_li_under_unwrapped = true;
    bool attachment = false;
    if (is_a && attrs_.has(kDataAttachment)) {
      const std::string_view href = attrs_.get(kHref);
      attachment = matches_attachment_data_url(href) || matches_image_data_url(href);
    }
    out_.push_back('<');
    out_.append(name);
    bool wrote_checked = false;
    for (int i = 0; i < attrs_.count(); ++i) {
      Attr a = attrs_.at(i);
      std::string_view attr_name = kAttrNames[a];
      switch (a) {
        case kDir:
        case kTitle:
          write_attr(attr_name, attrs_.get(a));
          break;
        case kStyle:
          if (auto style = filter_note_style(attrs_.get(a))) write_attr(attr_name, *style);
          break;
        case kHref:
          if (is_a && (attachment || matches_link_scheme(attrs_.get(a))))
            write_attr(attr_name, attrs_.get(a));
          break;
        case kDataAttachment:
          if (attachment) write_attr(attr_name, attrs_.get(a));
          break;
        case kSrc:
        case kAlt:
        case kWidth:
        case kHeight:
          if (cls == kImg) write_attr(attr_name, attrs_.get(a));
          break;
        case kFace:
        case kSize:
        case kColor:
          if (cls == kFont) write_attr(attr_name, attrs_.get(a));
          break;
        case kType:
        case kReversed:
        case kStart:
          if (cls == kOl) write_attr(attr_name, attrs_.get(a));
          break;
        case kValue:
          if (is_li) write_attr(attr_name, attrs_.get(a));
          break;
        case kDataChecked:
          if (in_checklist) {
            write_attr(attr_name, ascii_iequals(attrs_.get(a), "true") ? "true" : "false");
            wrote_checked = true;
          }
          break;
        case kDataChecklist:
          if (checklist) write_attr(attr_name, "");
          break;
        case kColspan:
        case kRowspan:
          if (cls == kTd || cls == kTh) write_attr(attr_name, attrs_.get(a));
          break;
        default:
          break;
      }
    }
    if (in_checklist && !wrote_checked) write_attr("data-checked", "false");
    out_.push_back('>');
    if (!is_void) push(cls, name, true, checklist);
  }

  void write_video_placeholder() {
    out_.append("<video data-media=\"");
    out_.append(attrs_.get(kDataMedia));
    out_.push_back('"');
    if (attrs_.has(kDataName)) write_attr("data-name", attrs_.get(kDataName));
    if (attrs_.has(kDataType) && matches_media_type(attrs_.get(kDataType))) {
      out_.append(" data-type=\"");
      out_.append(ascii_lower(attrs_.get(kDataType)));
      out_.push_back('"');
    }
    for (Attr a : {kDataSize, kDataDuration, kDataWidth, kDataHeight}) {
      if (attrs_.has(a) && is_short_digit_run(attrs_.get(a))) write_attr(kAttrNames[a], attrs_.get(a));
    }
    if (attrs_.has(kPoster)) {
      std::optional<std::string> type = image_data_url_type(attrs_.get(kPoster));
      if (type && is_raster_image_type(*type)) write_attr("poster", attrs_.get(kPoster));
    }
    out_.append("></video>");
  }

  void push(int cls, std::string_view name, bool written, bool checklist) {
    ElementId id;
    if (cls >= 0) {
      id = static_cast<ElementId>(cls);
    } else {
      auto [it, added] = other_ids_.try_emplace(std::string(name), 0);
      if (added) {
        it->second = static_cast<ElementId>(kElementClassCount + other_names_.size());
        other_names_.push_back(it->first);
        open_counts_.push_back(0);
      }
      id = it->second;
    }
    stack_.push_back(OpenElement{id, written, checklist});
    ++open_counts_[id];
  }

  std::string_view name_of(ElementId id) const {
    if (id < static_cast<ElementId>(kElementClassCount)) return kElementClasses[id].name;
    return other_names_[id - kElementClassCount];
  }

  void pop() {
    const OpenElement e = stack_.back();
    stack_.pop_back();
    --open_counts_[e.id];
    if (e.id < static_cast<ElementId>(kElementClassCount) && (kElementClasses[e.id].flags & kDropped)) {
      if (drop_depth_ > 0) --drop_depth_;
    } else if (e.written && drop_depth_ == 0) {
      out_.append("</");
      out_.append(name_of(e.id));
      out_.push_back('>');
    }
  }

  // Closes every open element from the top down to the nearest one named
  // `name`; nothing when none is open. The per-name counts answer "none" in
  // constant time, so end tags of elements that are not open stay cheap.
  void close_through(std::string_view name) {
    ElementId id;
    if (int cls = find_element_class(name); cls >= 0) {
      id = static_cast<ElementId>(cls);
    } else {
      auto it = other_ids_.find(std::string(name));
      if (it == other_ids_.end()) return;
      id = it->second;
    }
    if (open_counts_[id] == 0) return;
    while (true) {
      bool last = stack_.back().id == id;
      pop();
      if (last) return;
    }
  }

  std::string_view in_;
  bool use_tag_table_;
  detail::SanitizeTrace* trace_;
  std::string out_;
  size_t pos_ = 0;
  size_t drop_depth_ = 0;
  size_t last_gt_, last_dquote_, last_squote_;
  std::vector<OpenElement> stack_;
  std::vector<size_t> open_counts_ = std::vector<size_t>(kElementClassCount, 0);  // by element id
  std::vector<std::string> other_names_;
  std::unordered_map<std::string, ElementId> other_ids_;
  std::string name_buf_;
  TagAttributes attrs_;
  std::vector<bool> tag_fails_;
  bool tag_table_built_ = false;
};

}  // namespace

std::optional<std::string_view> find_html_attribute(const std::vector<HtmlAttribute>& attributes,
                                                    std::string_view name) {
  for (const auto& a : attributes) {
    if (a.name == name) return std::string_view(a.value);
  }
  return std::nullopt;
}

std::string sanitize_note_html(std::string_view body) {
  return Walker(body, true, nullptr).run();
}

void sanitize_note_html_into(std::string_view body, std::string& out) {
  out = Walker(body, true, nullptr, std::move(out)).run();
}

namespace detail {
std::string sanitize_note_html(std::string_view body, bool use_tag_table, SanitizeTrace* trace) {
  return Walker(body, use_tag_table, trace).run();
}
}  // namespace detail

}  // namespace tarnix
