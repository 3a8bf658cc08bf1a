#pragma once
// A small BMP reader of our own. Accepted: the 40-byte info header and its
// 108- and 124-byte successors; 1, 4 and 8 bits per pixel with a palette;
// 24 bits; 32 bits uncompressed or with bit fields; bottom-up or top-down
// rows. Refused: the old 12-byte core header, 16-bit pixels, run-length
// compression and embedded JPEG or PNG data, and any file whose header does
// not match its size.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/pairing/image/grey_image.hpp"

namespace tarnix {

std::expected<GreyImage, std::string> decode_bmp_grey(std::span<const std::uint8_t> bytes);

}  // namespace tarnix
