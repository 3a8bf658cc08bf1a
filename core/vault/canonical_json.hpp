// Canonical JSON as the vault format uses it: the checking reader with its
// errors mapped to CoreError, and the canonical writer for stored records.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/json/canonical.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// The depth limit both stored documents are read with.
inline constexpr std::size_t kCanonicalMaxDepth = 32;

// Checks that the bytes are one JSON value, nested at most `max_depth` levels
// below the outermost value, with no repeated member name in the outermost
// object (when `reject_duplicate_keys`). Canonical order and spacing are not
// required. Errors: JsonTooDeep, DuplicateVaultMetadata, or Json.
std::expected<void, CoreError> validate_canonical_json(std::string_view bytes, std::size_t max_depth,
                                                       bool reject_duplicate_keys = true);
std::expected<void, CoreError> validate_canonical_json(std::span<const std::uint8_t> bytes,
                                                       std::size_t max_depth,
                                                       bool reject_duplicate_keys = true);

CoreError map_canonical_json_error(const json::CanonicalError& error);

// A record reader's error as the core reports it: Json with the reader's message.
inline CoreError core_error_from_json(const json::ReadError& error) {
  return CoreError::json(error.message);
}

// The canonical bytes of a record already turned into a JSON value.
std::string to_canonical_json(const json::Value& value, bool escape_slash);

}  // namespace tarnix
