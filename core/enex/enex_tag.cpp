/*
 * Builds one hashtag from a tag name: word characters are kept as they are, and a run of others
 * between two words becomes one underscore. The text is walked by code point, with two flags
 * deciding when an underscore is due.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/enex/enex_reader.hpp"

namespace tarnix {
namespace {

bool is_word_character(UChar32 c) {
  if (c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      break;
  }
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05BD) ||
         (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F);
}

}  // namespace

std::optional<std::string> format_enex_tag(std::string_view tag) {
  std::string out = "#";
  bool in_word = false;
  bool any_word = false;
  std::size_t i = 0;
  while (i < tag.size()) {
    // Decode one code point in a small window (ICU indexes with 32-bit ints).
    const std::string_view window = tag.substr(i, 4);
    const auto* s = reinterpret_cast<const std::uint8_t*>(window.data());
    std::int32_t at = 0;
    UChar32 c = 0;
    // Malformed UTF-8 makes c negative but still advances at, so bad bytes act as separators and
    // the loop moves on.
    U8_NEXT(s, at, static_cast<std::int32_t>(window.size()), c);
    const std::size_t length = static_cast<std::size_t>(at);
    if (c >= 0 && is_word_character(c)) {
      // Written only once another word follows, so outer separators leave nothing: " a - b!" gives
      // "#a_b".
      if (!in_word && any_word) out += '_';
      out.append(tag.substr(i, length));
      in_word = true;
      any_word = true;
    } else {
      in_word = false;
    }
    i += length;
  }
  if (!any_word) return std::nullopt;
  return out;
}

}  // namespace tarnix
