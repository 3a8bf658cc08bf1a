#pragma once
// A small copy of a large picture, for the page to show in place of the
// original while the note keeps the original. A JPEG is decoded at a reduced
// scale (the decoder skips most of the work), a PNG row by row; either is then
// averaged down to the copy's size in one pass, so no full-size pixel buffer
// is ever held. A JPEG's copy is a JPEG turned as its Exif orientation says
// (the copy carries no Exif), a PNG's a PNG. The bytes come from outside:
// sizes are capped before decoding, and any decoder complaint (a truncated or
// damaged file included) refuses the copy, leaving the page to make its own.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnix {

// What the notebook page shows a picture at: twice its 180-pixel-high
// pictures for dense screens, and at most this wide.
inline constexpr std::uint32_t kPictureCopyHeight = 360;
inline constexpr std::uint32_t kPictureCopyWidth = 1280;
// Pictures larger than this (width x height, from the header) get no copy.
inline constexpr std::uint64_t kPictureCopyMaxPixels = 120'000'000;
inline constexpr std::uint32_t kPictureCopyMaxSide = 40'000;

struct PictureCopy {
  std::string mime;  // "image/jpeg" or "image/png"
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;  // as shown
};

// The copy of a JPEG or PNG scaled to fit within `max_width` x `max_height`
// (keeping its shape); none when the picture already fits. The error is the
// reason no copy was made (a format other than these two included).
std::expected<std::optional<PictureCopy>, std::string> make_picture_copy(
    std::span<const std::uint8_t> bytes, std::uint32_t max_width = kPictureCopyWidth,
    std::uint32_t max_height = kPictureCopyHeight);

}  // namespace tarnix
