/*
 * Ties the JSON reader and writer to the vault's error type. Both validate overloads end in
 * json::check_canonical_json, and a fault it reports goes through map_canonical_json_error before
 * the caller sees it.
 */
#include "core/vault/canonical_json.hpp"

#include "core/json/writer.hpp"

namespace tarnix {

CoreError map_canonical_json_error(const json::CanonicalError& error) {
  switch (error.fault) {
    case json::CanonicalFault::too_deep:
      return CoreError(CoreErrorKind::JsonTooDeep);
    case json::CanonicalFault::duplicate_key:
      return CoreError(CoreErrorKind::DuplicateVaultMetadata);
    case json::CanonicalFault::syntax:
      // Syntax faults leave the switch for the return below it, which keeps the reader's message;
      // the two cases above pass on a kind alone.
      break;
  }
  return CoreError::json(error.message);
}

std::expected<void, CoreError> validate_canonical_json(std::string_view bytes, std::size_t max_depth,
                                                       bool reject_duplicate_keys) {
  auto checked = json::check_canonical_json(bytes, max_depth, reject_duplicate_keys);
  if (!checked) return std::unexpected(map_canonical_json_error(checked.error()));
  return {};
}

std::expected<void, CoreError> validate_canonical_json(std::span<const std::uint8_t> bytes,
                                                       std::size_t max_depth, bool reject_duplicate_keys) {
  // The view borrows the caller's bytes, so nothing is copied for the check.
  return validate_canonical_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                 max_depth, reject_duplicate_keys);
}

std::string to_canonical_json(const json::Value& value, bool escape_slash) {
  std::string out;
  out.reserve(256);
  json::write_canonical_json(value, escape_slash, out);
  return out;
}

}  // namespace tarnix
