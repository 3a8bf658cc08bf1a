#pragma once
// JPEGs written for tests and benchmarks: an RGB picture whose rows a caller
// fills, with an Exif orientation when one is asked for.
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace tarnix::testing_support {

// `fill_row(y, row)` writes row `y`'s width * 3 RGB bytes. `orientation`:
// 0 writes no Exif block, 1-8 the Exif orientation.
template <class FillRow>
std::vector<std::uint8_t> write_jpeg(std::uint32_t width, std::uint32_t height, FillRow&& fill_row,
                                     int quality = 95, int orientation = 0) {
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
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (orientation != 0) {
    // "Exif", a big-endian TIFF header, one IFD entry: orientation, SHORT, 1.
    const std::uint8_t exif[] = {
        'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
        8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, static_cast<std::uint8_t>(orientation),
        0,   0,   0,   0,    0,    0};
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
  }
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  while (c.next_scanline < height) {
    fill_row(static_cast<std::uint32_t>(c.next_scanline), std::span<std::uint8_t>(row));
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&c, &line, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

}  // namespace tarnix::testing_support
