/*
 * Sorts the settings bytes into an error, an empty optional when no bucket is configured, or the
 * Wire that wire_from_value builds once the kind is "s3".
 */
#include "core/s3/sync_settings.hpp"

#include "core/json/reader.hpp"

namespace tarnix {

std::expected<std::optional<Wire>, CoreError> parse_sync_settings(std::span<const std::uint8_t> bytes) {
  auto parsed = json::parse_value(bytes);
  if (!parsed) return std::unexpected(CoreError::json(std::move(parsed.error().message)));
  if (!parsed->is_object()) return std::unexpected(CoreError::other("Invalid sync settings JSON."));
  const json::Value* kind = parsed->find("kind");
  // Tested before as_string, so a missing member is not dereferenced and an explicit null counts
  // as no settings.
  if (kind == nullptr || kind->is_null()) return std::optional<Wire>{};
  const auto text = kind->as_string();
  if (!text) return std::unexpected(CoreError::other("Unsupported sync kind."));
  if (*text == "folder") return std::optional<Wire>{};
  if (*text != "s3") return std::unexpected(CoreError::other("Unsupported sync kind"));
  auto wire = wire_from_value(*parsed);
  if (!wire) return std::unexpected(CoreError::json(std::move(wire.error().message)));
  return std::optional<Wire>(std::move(*wire));
}

}  // namespace tarnix
