#pragma once
// The pictures the picture benchmarks choose and store: JPEGs that compress
// like a camera's photos.
#include <cstdint>
#include <span>
#include <vector>

#include "tests/support/jpeg_writer.hpp"

namespace tarnix::bench {

// A JPEG of gradients under enough noise that it compresses like a camera's
// photo: 6000 x 4000 at noise 14 is about 10.4 MB, 5000 x 3400 at 12 about 7 MB.
inline std::vector<std::uint8_t> make_jpeg(int width, int height, int noise) {
  std::uint32_t seed = 12345;
  auto fill = [&](std::uint32_t row_y, std::span<std::uint8_t> row) {
    const int y = static_cast<int>(row_y);
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = static_cast<int>((seed >> 24) % (2 * noise + 1)) - noise;
      row[x * 3] = static_cast<unsigned char>((x * 255 / width + n) & 255);
      row[x * 3 + 1] = static_cast<unsigned char>((y * 255 / height + n) & 255);
      row[x * 3 + 2] = static_cast<unsigned char>((((x + y) * 127) / (width + height) + 64 + n) & 255);
    }
  };
  return testing_support::write_jpeg(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                     fill, 90);
}

}  // namespace tarnix::bench
