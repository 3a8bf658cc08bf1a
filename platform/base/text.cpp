/*
 * Trims, repairs and changes the case of text at the byte level, without using the locale.
 * Trimming and repair both rest on one strict decoder that either accepts a whole sequence or
 * rejects it, which is how they tell characters from stray bytes.
 */
#include "platform/base/text.hpp"

#include <cstdint>
#include <optional>

namespace tarnix::platform {
namespace {

struct Decoded {
  char32_t code;
  std::size_t length;
};

// One well-formed UTF-8 sequence at the start of the text, or none.
std::optional<Decoded> decode_one(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length = 0;
  char32_t code = 0;
  // The smallest code that needs this length; a lower result is an overlong form. The bytes C0 80
  // decode to 0, below 0x80, and are refused.
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, code = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, code = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, code = b0 & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (b & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, length};
}

// The range ends at 0x200A, so the zero-width space U+200B is not trimmed.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// The result is a view into the caller's bytes and is valid only as long as they are.
std::string_view trim_unicode_space(std::string_view text) {
  // Leading side.
  while (!text.empty()) {
    auto decoded = decode_one(text);
    if (!decoded || !is_white_space(decoded->code)) break;
    text.remove_prefix(decoded->length);
  }
  // Trailing side: find the start of the last character (at most 4 bytes back).
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto decoded = decode_one(text.substr(start));
    // The decoded character must reach exactly to the end. For the bytes 20 80 the search steps
    // back to the space, but its length of 1 is not 2, so the stray byte and the space before it
    // stay.
    if (!decoded || decoded->length != text.size() - start || !is_white_space(decoded->code)) break;
    text.remove_suffix(decoded->length);
  }
  return text;
}

std::string utf8_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (auto decoded = decode_one(text)) {
      out.append(text.substr(0, decoded->length));
      text.remove_prefix(decoded->length);
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips a single byte so that decoding can resume at the next one; a cut-off E2 82 therefore
      // becomes two replacement characters.
      text.remove_prefix(1);
    }
  }
  return out;
}

void ascii_lower_in_place(std::string& text) {
  for (char& c : text) {
    // Bytes of multi-byte UTF-8 characters lie outside this range, so they pass unchanged and the
    // length stays the same.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

void ascii_upper_in_place(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

}  // namespace tarnix::platform
