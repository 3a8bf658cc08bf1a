#pragma once
// UTF-8 checks for text that comes from outside (file names, decoded URLs).
#include <string>
#include <string_view>

namespace tarnix {

bool is_valid_utf8(std::string_view bytes);

// The bytes read as UTF-8; each maximal ill-formed part becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tarnix
