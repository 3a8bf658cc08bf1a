/*
 * Checks a whole object name against the hashed form; the length test comes first, which keeps the
 * fixed index of the dot in range.
 */
#include "core/sync/object_names.hpp"

namespace tarnix {

bool is_hashed_object_name(std::string_view name, std::string_view extension) {
  constexpr std::size_t kHashLength = 64;
  if (name.size() != kHashLength + 1 + extension.size()) return false;
  if (name[kHashLength] != '.' || name.substr(kHashLength + 1) != extension) return false;
  for (char c : name.substr(0, kHashLength)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace tarnix
