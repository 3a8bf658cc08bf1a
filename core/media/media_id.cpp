/*
 * Converts 16-byte media ids to and from hex text and file names. Parsing accepts lowercase digits
 * only, so an id has a single accepted spelling.
 */
#include "core/media/media_id.hpp"

#include "core/util/hex.hpp"
#include "core/util/random.hpp"

namespace tarnix {
namespace {

int lower_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<MediaId> parse_media_id(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  MediaId id;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = lower_hex_value(text[2 * i]);
    const int lo = lower_hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "3f" becomes 3 * 16 + 15 = 63.
    id.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return id;
}

std::string media_id_hex(const MediaId& id) {
  return to_hex(id.bytes);
}

MediaId new_media_id() {
  MediaId id;
  fill_random(id.bytes);
  return id;
}

std::string media_object_name(const MediaId& id) {
  return media_id_hex(id) + std::string(kMediaFileSuffix);
}

std::optional<MediaId> parse_media_file_name(std::string_view name) {
  // Checked first, so the subtraction below cannot wrap on a name shorter than the suffix.
  if (!name.ends_with(kMediaFileSuffix)) return std::nullopt;
  return parse_media_id(name.substr(0, name.size() - kMediaFileSuffix.size()));
}

}  // namespace tarnix
