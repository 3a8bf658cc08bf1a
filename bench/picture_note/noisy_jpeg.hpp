#pragma once
// The pictures the picture benchmarks choose and store: JPEGs that compress
// like a camera's photos.
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tarnix::bench {

// A JPEG of gradients under enough noise that it compresses like a camera's
// photo: 6000 x 4000 at noise 14 is about 10.4 MB, 5000 x 3400 at 12 about 7 MB.
inline std::vector<std::uint8_t> make_jpeg(int width, int height, int noise) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(width * 3);
  std::uint32_t seed = 12345;
  while (c.next_scanline < static_cast<JDIMENSION>(height)) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = static_cast<int>((seed >> 24) % (2 * noise + 1)) - noise;
      row[x * 3] = static_cast<unsigned char>((x * 255 / width + n) & 255);
      row[x * 3 + 1] = static_cast<unsigned char>((y * 255 / height + n) & 255);
      row[x * 3 + 2] = static_cast<unsigned char>((((x + y) * 127) / (width + height) + 64 + n) & 255);
    }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&c, &line, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

}  // namespace tarnix::bench
