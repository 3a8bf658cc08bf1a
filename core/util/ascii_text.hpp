#pragma once
// Small byte-level text helpers shared by the URL, S3 and sanitizer code.
#include <string>
#include <string_view>

namespace tarnix {

// The text with A-Z (or a-z) changed; every other byte as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// 0-15 for a hexadecimal digit in either case, -1 for any other character.
int hex_digit_value(char c);
// Every "%XY" with two hexadecimal digits becomes that byte; anything else,
// a lone or short "%" included, is kept as it is. The result may not be UTF-8.
std::string percent_decode_bytes(std::string_view text);
// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tarnix
