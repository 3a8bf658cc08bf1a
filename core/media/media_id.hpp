#pragma once
// The identifier of one media object and its text and file-name forms.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix {

// 16 random bytes naming one media object.
struct MediaId {
  std::array<std::uint8_t, 16> bytes{};

  friend auto operator<=>(const MediaId&, const MediaId&) = default;
};

// What follows the text form of the id in a media file or bucket object name.
inline constexpr std::string_view kMediaFileSuffix = ".tarnixmedia";

// Exactly 32 characters from 0-9 and a-f; anything else (upper case, other
// lengths) gives none.
std::optional<MediaId> parse_media_id(std::string_view text);
// The 32-character lower-case text form, first byte first.
std::string media_id_hex(const MediaId& id);
// A fresh id from the system's secure random generator.
MediaId new_media_id();
// The text form followed by ".tarnixmedia" (44 characters).
std::string media_object_name(const MediaId& id);
// The id of a media file name: the name must end with ".tarnixmedia" and the
// rest must be a media id text.
std::optional<MediaId> parse_media_file_name(std::string_view name);

}  // namespace tarnix
