#pragma once
// Reading the content of "sync-settings.json".

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "core/s3/settings_records.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// Parses the file bytes as one JSON value (a repeated member keeps its last
// value) and dispatches on its "kind":
//   "s3"                  -> the settings (a reading error gives Json)
//   "folder", null, none  -> no settings
//   another text          -> Other "Unsupported sync kind"
//   another JSON type     -> Other "Unsupported sync kind."
// Bytes that do not parse give Json; a value other than an object gives
// Other "Invalid sync settings JSON.".
std::expected<std::optional<Wire>, CoreError> parse_sync_settings(std::span<const std::uint8_t> bytes);

}  // namespace tarnix
