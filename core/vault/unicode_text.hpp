// The few Unicode operations the recovery and PIN readers need (ICU underneath).
#pragma once

#include <string_view>

#include "core/util/secure.hpp"

namespace tarnix::unicode {

// True when the code point at the start of `text` has the White_Space
// property; `length` receives its byte length (1 for an invalid byte).
bool white_space_at(std::string_view text, std::size_t offset, std::size_t& length);

// Removes characters with the White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-case mapping, independent of the user's locale.
SecureString to_lower(std::string_view text);

}  // namespace tarnix::unicode
