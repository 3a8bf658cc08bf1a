// The canonical checker against the strict reader on arbitrary bytes: a
// syntax verdict matches the reader's (same message), depth verdicts agree at
// the same limit, and a duplicate verdict names a real repeat of the
// outermost object.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/json/canonical.hpp"
#include "core/json/reader.hpp"

using namespace tarnix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kMaxDepth = 32;
  auto checked = json::check_canonical_json(text, kMaxDepth, true);
  auto lenient = json::check_canonical_json(text, kMaxDepth, false);
  // The reader counts levels from 1: depth 32 below the top is 33 levels.
  auto raw = json::parse_raw(text, json::ReadOptions{kMaxDepth + 1});

  // The checker ignores values; only a number beyond the double range fails
  // the reader where the checker goes on.
  const bool out_of_range = !raw && raw.error().message.rfind("number out of range", 0) == 0;
  if (checked) {
    if (!lenient) std::abort();
    if (!raw && !out_of_range) std::abort();
    return 0;
  }
  if (out_of_range) return 0;
  switch (checked.error().fault) {
    case json::CanonicalFault::syntax:
      if (raw || raw.error().message != checked.error().message) std::abort();
      if (lenient) std::abort();
      break;
    case json::CanonicalFault::too_deep:
      if (raw || raw.error().kind != json::ReadErrorKind::too_deep) std::abort();
      break;
    case json::CanonicalFault::duplicate_key: {
      // Only the duplicate check failed; the lenient run may still find a
      // later syntax or depth fault.
      if (raw) {
        const json::Node root = raw->root();
        if (!root.is_object()) std::abort();
        std::set<std::string_view> keys;
        bool repeated = false;
        for (const json::Member m : root.members()) repeated |= !keys.insert(m.key).second;
        if (!repeated) std::abort();
        if (!lenient) std::abort();
      }
      break;
    }
  }
  return 0;
}
