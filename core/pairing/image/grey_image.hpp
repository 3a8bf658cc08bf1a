#pragma once
#include <cstdint>
#include <vector>

namespace tarnix {

// One 8-bit luma sample per pixel, rows top to bottom, no padding.
struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Rec. 601 luma of an RGB colour, rounded.
inline std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

}  // namespace tarnix
