#pragma once
// The note-body HTML sanitizer: one forward scan with a stack of open elements
// that keeps only the allowed elements and attributes, safe links, inline
// raster images, attachment links and video placeholders. Never fails; the
// output is balanced (every tracked element it opens, it closes).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix {

// One attribute of a start tag: the ASCII-lower-cased name and the
// entity-decoded value.
struct HtmlAttribute {
  std::string name;
  std::string value;
};

// The value of the attribute named `name` (compared byte for byte).
std::optional<std::string_view> find_html_attribute(const std::vector<HtmlAttribute>& attributes,
                                                    std::string_view name);

// Sanitizes one note body. Runs in time linear in the body's length and may be
// called from any thread.
std::string sanitize_note_html(std::string_view body);
// The same text written over `out`, whose room is reused: a caller that
// sanitizes many large bodies in turn takes one buffer's pages, not one per
// body.
void sanitize_note_html_into(std::string_view body, std::string& out);

namespace detail {

// Two rules make a second pass differ from the first: a non-void allowed
// element written from a self-closed tag ("<div/>") is not tracked, so it gets
// no end tag until it is read again; and an li whose stack top is an unwrapped
// element is not in a checklist, though once the unwrapped element is gone it is.
struct SanitizeTrace {
  bool wrote_self_closed_element = false;
  bool wrote_li_under_unwrapped = false;
};

// The walk with a trace, and optionally with the precomputed table of failing
// start tags switched off (so tests can check that it changes only the time).
std::string sanitize_note_html(std::string_view body, bool use_tag_table, SanitizeTrace* trace);

}  // namespace detail

}  // namespace tarnix
