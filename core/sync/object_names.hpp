#pragma once
// Names of the hashed sync objects (change records and blobs).

#include <string_view>

namespace tarnix {

// True when `name` is exactly 64 characters from 0-9 and a-f, then "." and
// `extension` (given without the dot). Upper-case digits do not match.
bool is_hashed_object_name(std::string_view name, std::string_view extension);

}  // namespace tarnix
