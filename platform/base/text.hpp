#pragma once
#include <string>
#include <string_view>

#include "core/util/utf8_text.hpp"

namespace tarnix::platform {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
using tarnix::is_valid_utf8;

// Removes characters with the Unicode White_Space property from both ends.
// Bytes that are not valid UTF-8 are never treated as white space.
std::string_view trim_unicode_space(std::string_view text);

// The text with every byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string utf8_lenient(std::string_view text);

void ascii_lower_in_place(std::string& text);
void ascii_upper_in_place(std::string& text);

}  // namespace tarnix::platform
