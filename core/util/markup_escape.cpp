#include "core/util/markup_escape.hpp"

namespace tarnix {

namespace {

template <bool kQuote>
void append_escaped(std::string& out, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* ref = nullptr;
    switch (text[i]) {
      case '&':
        ref = "&amp;";
        break;
      case '<':
        ref = "&lt;";
        break;
      case '>':
        ref = "&gt;";
        break;
      case '"':
        if constexpr (kQuote) ref = "&quot;";
        break;
      default:
        break;
    }
    if (ref == nullptr) continue;
    out.append(text.data() + start, i - start);
    out.append(ref);
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

}  // namespace

std::string escape_html_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped<true>(out, text);
  return out;
}

std::string escape_html_text_node(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped<false>(out, text);
  return out;
}

void append_escaped_html_attribute(std::string& out, std::string_view text) {
  append_escaped<true>(out, text);
}

void append_escaped_html_text_node(std::string& out, std::string_view text) {
  append_escaped<false>(out, text);
}

}  // namespace tarnix
