#pragma once
// One object of a bucket listing.

#include <cstdint>
#include <optional>
#include <string>

namespace tarnix {

struct ListedObject {
  // The bucket key in a parsed listing page; the logical name (without the
  // vault's key prefix) in a listing of a vault's objects.
  std::string name;
  std::int64_t size = 0;            // 0 when the answer gave none; a negative value is carried unchanged
  std::optional<std::string> etag;  // as the bucket sent it, quotes included
  std::optional<std::int64_t> last_modified_ms;

  friend bool operator==(const ListedObject&, const ListedObject&) = default;
};

}  // namespace tarnix
