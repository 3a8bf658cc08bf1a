#pragma once
// RGB pixels written as a baseline JPEG with libjpeg's defaults, in memory:
// the picture copies and the camera previews.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tarnix {

// `rgb` holds width x height pixels of 3 bytes (red, green, blue), rows back
// to back. The error is the encoder's message (a warning counts as one).
std::expected<std::vector<std::uint8_t>, std::string> encode_rgb_jpeg(std::span<const std::uint8_t> rgb,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height, int quality);

}  // namespace tarnix
